@ Never returns and never calls the platform.
	.text
	.global	WinMain
WinMain:
	b	WinMain
