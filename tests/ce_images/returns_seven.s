@ Returns 7 from its entry and makes no request.
	.text
	.global	WinMain
WinMain:
	mov	r0, #7
	bx	lr
