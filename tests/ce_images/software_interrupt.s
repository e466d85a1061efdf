@ Makes a software interrupt, which a device program has no use for.
	.text
	.global	WinMain
WinMain:
	mov	r0, #0
	swi	0x10
	bx	lr
