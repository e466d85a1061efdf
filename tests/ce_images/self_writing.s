@ A loop of two instructions in a writable and executable section that
@ stores over its own first word each time round, so that the emulator
@ translates it again each time; endless, until a budget ends it.
	.section .wcode,"xw"
	.global	WinMain
WinMain:
	adr	r0, loop
	ldr	r1, loop
loop:
	str	r1, [r0]
	b	loop
