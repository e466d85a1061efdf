@ Hands the platform a pointer to nowhere.
	.text
	.global	WinMain
WinMain:
	push	{r4, lr}
	ldr	r0, =0x00DEAD00
	bl	DeleteFileW
	pop	{r4, lr}
	bx	lr
