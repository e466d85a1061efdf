@ Writes the system coprocessor's control register, turning the MMU on,
@ which only privileged code may do.
	.text
	.global	WinMain
WinMain:
	mov	r0, #1
	mcr	p15, 0, r0, c1, c0, 0
	mov	r0, #0
	bx	lr
