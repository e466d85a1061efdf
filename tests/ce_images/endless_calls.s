@ Calls the platform for ever.
	.text
	.global	WinMain
WinMain:
	mov	r0, #0
	bl	GetFileAttributesW
	b	WinMain
