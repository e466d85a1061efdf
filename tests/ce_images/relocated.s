@ Asks for a base outside the process slot: it runs only if the loader moves
@ it and applies its relocations, then returns the word at an absolute address.
	.text
	.global	WinMain
WinMain:
	ldr	r1, =answer
	ldr	r0, [r1]
	bx	lr
	.data
answer:
	.word	5
