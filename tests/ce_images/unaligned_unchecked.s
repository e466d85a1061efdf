@ Loads the word at words + 1 and returns its top byte. With the alignment
@ check off, ARMv4T and XScale load the aligned word rotated right by 8 bits
@ (0x01040302): 1; ARMv6 and later load the bytes at the address
@ (0x05040302): 5.
	.text
	.global	WinMain
WinMain:
	ldr	r1, =words
	ldr	r0, [r1, #1]
	mov	r0, r0, lsr #24
	bx	lr
	.data
words:
	.word	0x04030201, 0x08070605
