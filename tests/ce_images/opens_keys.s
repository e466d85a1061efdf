@ Opens HKEY_LOCAL_MACHINE again and again without closing it, until an
@ open fails, and returns what RegOpenKeyExW answered then.
	.text
	.global	WinMain
WinMain:
	push	{r4, lr}
	sub	sp, sp, #8		@ [sp] 5th argument, [sp+4] the key
again:
	add	r4, sp, #4
	str	r4, [sp]
	ldr	r0, =0x80000002
	mov	r1, #0
	mov	r2, #0
	mov	r3, #0
	bl	RegOpenKeyExW
	cmp	r0, #0
	beq	again
	add	sp, sp, #8
	pop	{r4, lr}
	bx	lr
