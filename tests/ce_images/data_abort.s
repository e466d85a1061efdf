@ Reads from an address where nothing is mapped.
	.text
	.global	WinMain
WinMain:
	mov	r0, #0x100
	ldr	r0, [r0]
	bx	lr
