@ Reads from address 0 in Thumb code, in a block of two loads.
	.text
	.global	WinMain
WinMain:
	adr	r0, thumb + 1
	bx	r0
	.thumb
thumb:
	mov	r1, #0
	ldr	r2, [r1]
	ldr	r3, [r1, #4]
	bx	lr
