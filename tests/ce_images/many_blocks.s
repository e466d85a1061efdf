@ A million stores of 12 registers one after another, 4 MiB of code that
@ the emulator translates once each: the translated code passes what the
@ emulator can hold unless cerun drops it on the way. Returns 0.
	.text
	.global	WinMain
WinMain:
	ldr	r0, =scratch
	b	stores
	.ltorg
stores:
	.rept	1048576
	stmia	r0, {r1-r12}
	.endr
	mov	r0, #0
	bx	lr
	.data
scratch:
	.space	48
