@ Makes a software interrupt in Thumb code, whose instructions are 2 bytes.
	.text
	.global	WinMain
WinMain:
	adr	r0, thumb + 1
	bx	r0
	.thumb
thumb:
	mov	r0, #0
	swi	0x10
	bx	lr
