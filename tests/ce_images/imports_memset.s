@ Calls memset, which the device's core library is not asked for here.
	.text
	.global	WinMain
WinMain:
	push	{r4, lr}
	bl	memset
	pop	{r4, lr}
	bx	lr
