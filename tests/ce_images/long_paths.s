@ Asks for the attributes of a path of 32,767 characters 20 times, then
@ returns 0: each call reads 64 KiB of the program's memory.
	.text
	.global	WinMain
WinMain:
	push	{r4, lr}
	mov	r4, #20
again:
	ldr	r0, =path
	bl	GetFileAttributesW
	subs	r4, r4, #1
	bne	again
	mov	r0, #0
	pop	{r4, lr}
	bx	lr
	.ltorg

	.data
path:
	.fill	32767, 2, 0x41
	.hword	0
