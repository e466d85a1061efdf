@ Loads a word from an address that is not a multiple of 4.
	.text
	.global	WinMain
WinMain:
	ldr	r1, =words
	ldr	r0, [r1, #1]
	bx	lr
	.data
words:
	.word	1, 2
