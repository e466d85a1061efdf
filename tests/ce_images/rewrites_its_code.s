@ Runs code in a writable code section, has RegQueryValueExW write new code
@ over it (the value C: "mov r0, #2; bx lr"), and returns what the code
@ returns then: 2 when the old translation of it no longer runs, 1 otherwise.
	.text
	.global	WinMain
WinMain:
	push	{r4, lr}
	sub	sp, sp, #16		@ [sp] 5th argument, [sp+4] 6th, [sp+8] key, [sp+12] size
	bl	patched
	add	r4, sp, #8
	str	r4, [sp]		@ RegOpenKeyExW(HKLM, "SOFTWARE", 0, 0, &key)
	ldr	r0, =0x80000002
	ldr	r1, =path
	mov	r2, #0
	mov	r3, #0
	bl	RegOpenKeyExW
	cmp	r0, #0
	bne	done
	ldr	r4, =patched
	str	r4, [sp]		@ data: the code below
	add	r4, sp, #12
	str	r4, [sp, #4]		@ &size
	mov	r4, #8
	str	r4, [sp, #12]		@ size = 8
	ldr	r0, [sp, #8]		@ RegQueryValueExW(key, "C", NULL, NULL, patched, &size)
	ldr	r1, =name
	mov	r2, #0
	mov	r3, #0
	bl	RegQueryValueExW
	cmp	r0, #0
	bne	done
	bl	patched
done:
	add	sp, sp, #16
	pop	{r4, lr}
	bx	lr
	.section .wcode,"xw"
patched:
	mov	r0, #1
	bx	lr
	.section .rdata,"dr"
	.align	1
path:
	.short	'S', 'O', 'F', 'T', 'W', 'A', 'R', 'E', 0
name:
	.short	'C', 0
