@ Calls RegOpenKeyExW, whose fifth argument lies on the stack, with a stack
@ pointer to nowhere.
	.text
	.global	WinMain
WinMain:
	mov	r4, sp
	mov	sp, #0x100
	ldr	r0, =0x80000002
	mov	r1, #0
	mov	r2, #0
	mov	r3, #0
	bl	RegOpenKeyExW
	mov	sp, r4
	bx	lr
