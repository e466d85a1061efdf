@ An ARMv5TE instruction (clz), which an ARMv4T core does not have; XScale does.
	.arch	armv5te
	.text
	.global	WinMain
WinMain:
	mov	r1, #1
	clz	r0, r1
	sub	r0, r0, #31
	bx	lr
