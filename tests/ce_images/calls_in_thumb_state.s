@ Branches to DeleteFileW's entry of the call area in Thumb state, asking it
@ to delete "\a.txt".
	.text
	.global	WinMain
WinMain:
	ldr	r0, =path
	ldr	r1, =__imp_DeleteFileW
	ldr	r1, [r1]
	orr	r1, r1, #1
	bx	r1
	.section .rdata,"dr"
	.align	1
path:
	.short	'\\', 'a', '.', 't', 'x', 't', 0
