@ Deletes "\a.txt" and returns what DeleteFileW answered.
	.text
	.global	WinMain
WinMain:
	push	{r4, lr}
	ldr	r0, =path
	bl	DeleteFileW
	pop	{r4, lr}
	bx	lr
	.section .rdata,"dr"
	.align	1
path:
	.short	'\\', 'a', '.', 't', 'x', 't', 0
