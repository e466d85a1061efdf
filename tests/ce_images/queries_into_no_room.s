@ Queries the value "V" of HKEY_LOCAL_MACHINE\SOFTWARE into a buffer of no
@ bytes and returns what RegQueryValueExW answered (ERROR_MORE_DATA, 234).
	.text
	.global	WinMain
WinMain:
	push	{r4, lr}
	sub	sp, sp, #16		@ [sp] 5th argument, [sp+4] 6th, [sp+8] key, [sp+12] size
	add	r4, sp, #8
	str	r4, [sp]		@ RegOpenKeyExW(HKLM, "SOFTWARE", 0, 0, &key)
	ldr	r0, =0x80000002
	ldr	r1, =path
	mov	r2, #0
	mov	r3, #0
	bl	RegOpenKeyExW
	cmp	r0, #0
	bne	done
	add	r4, sp, #8
	str	r4, [sp]		@ data: a buffer of no bytes
	add	r4, sp, #12
	str	r4, [sp, #4]		@ &size
	mov	r4, #0
	str	r4, [sp, #12]		@ size = 0
	ldr	r0, [sp, #8]		@ RegQueryValueExW(key, "V", NULL, NULL, data, &size)
	ldr	r1, =name
	mov	r2, #0
	mov	r3, #0
	bl	RegQueryValueExW
done:
	add	sp, sp, #16
	pop	{r4, lr}
	bx	lr
	.section .rdata,"dr"
	.align	1
path:
	.short	'S', 'O', 'F', 'T', 'W', 'A', 'R', 'E', 0
name:
	.short	'V', 0
