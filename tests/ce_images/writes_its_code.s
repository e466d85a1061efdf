@ Writes into its own code, which is read-only.
	.text
	.global	WinMain
WinMain:
	adr	r1, WinMain
	str	r0, [r1]
	bx	lr
