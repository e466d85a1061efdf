@ Starts searches of "\*" without closing them, until one fails, and returns
@ how many it started, divided by 4.
	.text
	.global	WinMain
WinMain:
	push	{r4, r5, lr}
	sub	sp, sp, #560		@ a WIN32_FIND_DATAW
	mov	r5, #0
again:
	ldr	r0, =pattern
	mov	r1, sp
	bl	FindFirstFileW
	cmn	r0, #1
	addne	r5, r5, #1
	bne	again
	mov	r0, r5, lsr #2
	add	sp, sp, #560
	pop	{r4, r5, lr}
	bx	lr
	.section .rdata,"dr"
	.align	1
pattern:
	.short	'\\', '*', 0
