@ Thumb code: with an empty command line it reads from address 0, in a
@ block of two loads; with any other it makes a software interrupt, whose
@ instruction is 2 bytes.
	.text
	.global	WinMain
WinMain:
	adr	r0, thumb + 1
	bx	r0
	.thumb
thumb:
	ldrh	r1, [r2]
	cmp	r1, #0
	bne	interrupt
	mov	r1, #0
	ldr	r2, [r1]
	ldr	r3, [r1, #4]
	bx	lr
interrupt:
	swi	0x10
	bx	lr
