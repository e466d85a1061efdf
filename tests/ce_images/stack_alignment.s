@ Returns the stack pointer modulo 8 at entry: the device aligns it to 4 only.
	.text
	.global	WinMain
WinMain:
	and	r0, sp, #7
	bx	lr
