@ Stops at a breakpoint (ARMv5TE), with no debugger to take it.
	.arch	armv5te
	.text
	.global	WinMain
WinMain:
	mov	r0, #0
	bkpt	0x1
	bx	lr
