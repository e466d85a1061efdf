@ An endless loop of loads and stores of one word, and of 14 registers when
@ the command line starts with 'm': for timing a unit of the run's budget
@ (docs/cerun.md).
	.text
	.global	WinMain
WinMain:
	ldrh	r3, [r2]
	ldr	r0, =scratch
	cmp	r3, #'m'
	beq	multiple
single:
	ldr	r1, [r0]
	str	r1, [r0, #4]
	ldr	r1, [r0, #8]
	str	r1, [r0, #12]
	b	single
multiple:
	ldmia	r0, {r1-r12, r14}
	stmia	r0, {r1-r12, r14}
	b	multiple
	.ltorg
	.data
scratch:
	.space	64
