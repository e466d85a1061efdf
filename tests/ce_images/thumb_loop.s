@ A Thumb loop of three instructions run 1,000,000 times, 3,000,000
@ instructions with no platform call; then it returns 0.
	.syntax	unified
	.text
	.global	WinMain
WinMain:
	adr	r0, thumb + 1
	bx	r0
	.thumb
thumb:
	movs	r1, #0
	ldr	r2, =1000000
loop:
	adds	r1, r1, #1
	cmp	r1, r2
	bne	loop
	movs	r0, #0
	bx	lr
	.balign	4
	.ltorg
