@ Touches memory as the command line's first character says:
@   d  writes a global in its data and returns it (5)
@   h  writes its own headers, at the image base
@   g  reads the image base + 64 KiB (the test gives the image a page there
@      that no section covers)
@   x  calls code that lies in its read-only data (which would return 9)
@   r  hands FindFirstFileW a record whose second half lies past the top of
@      the stack
@   o  hands DeleteFileW a path at an odd address that crosses a page end,
@      and returns its result
@   a  returns the command line's second character
@   n  returns what FindFirstFileW answers for no record
@   m  hands GetModuleFileNameW a buffer of 512 units whose second half lies
@      past the top of the stack
@   q  hands RegQueryValueExW data of 512 bytes whose second half lies past
@      the top of the stack
@   R  hands FindFirstFileW a record in its read-only data
@   k  hands RegOpenKeyExW a key to write in its read-only data
@   s  hands RegQueryValueExW a size in its read-only data
@   S  hands RegQueryValueExW a size in its data (no data buffer), and
@      returns its result
@   u  hands RegQueryValueExW a size at 0x1000, where nothing is mapped
@   b  writes the word at 0x01F00000, the lowest of a stack of 1 MiB, and
@      returns 4
	.text
	.global	WinMain
WinMain:
	push	{r4, lr}
	ldrh	r3, [r2]
	cmp	r3, #'d'
	beq	global
	cmp	r3, #'h'
	beq	headers
	cmp	r3, #'g'
	beq	gap
	cmp	r3, #'x'
	beq	data_code
	cmp	r3, #'r'
	beq	record
	cmp	r3, #'o'
	beq	odd
	cmp	r3, #'a'
	ldreqh	r0, [r2, #2]
	beq	done
	cmp	r3, #'n'
	beq	no_record
	cmp	r3, #'m'
	beq	module
	cmp	r3, #'q'
	beq	query
	cmp	r3, #'R'
	beq	rdata_record
	cmp	r3, #'k'
	beq	rdata_key
	cmp	r3, #'s'
	ldreq	r0, =in_data
	beq	size_at
	cmp	r3, #'S'
	ldreq	r0, =query_size
	beq	size_at
	cmp	r3, #'u'
	moveq	r0, #0x1000
	beq	size_at
	cmp	r3, #'b'
	beq	stack_bottom
	mov	r0, #0
	b	done
global:
	ldr	r1, =value
	mov	r0, #5
	str	r0, [r1]
	ldr	r0, [r1]
	b	done
headers:
	str	r3, [r0]
	mov	r0, #0
	b	done
gap:
	add	r0, r0, #0x10000
	ldr	r0, [r0]
	b	done
data_code:
	ldr	r1, =in_data
	mov	lr, pc
	bx	r1
	b	done
record:
	ldr	r0, =pattern
	ldr	r1, =0x01FFFE00
	bl	FindFirstFileW
	b	done
odd:
	ldr	r0, =odd_path
	bl	DeleteFileW
	b	done
no_record:
	ldr	r0, =pattern
	mov	r1, #0
	bl	FindFirstFileW
	b	done
module:
	mov	r0, #0
	ldr	r1, =0x01FFFE00
	mov	r2, #512
	bl	GetModuleFileNameW
	b	done
query:
	sub	sp, sp, #8
	ldr	r0, =0x01FFFF00
	str	r0, [sp]
	ldr	r0, =query_size
	str	r0, [sp, #4]
	ldr	r0, =0x80000002
	ldr	r1, =pattern
	mov	r2, #0
	mov	r3, #0
	bl	RegQueryValueExW
	add	sp, sp, #8
	b	done
rdata_record:
	ldr	r0, =pattern
	ldr	r1, =in_data
	bl	FindFirstFileW
	b	done
rdata_key:
	sub	sp, sp, #8
	ldr	r0, =in_data
	str	r0, [sp]
	ldr	r0, =0x80000002
	ldr	r1, =pattern
	mov	r2, #0
	mov	r3, #0
	bl	RegOpenKeyExW
	add	sp, sp, #8
	b	done
size_at:
	sub	sp, sp, #8
	str	r0, [sp, #4]
	mov	r0, #0
	str	r0, [sp]
	ldr	r0, =0x80000002
	ldr	r1, =pattern
	mov	r2, #0
	mov	r3, #0
	bl	RegQueryValueExW
	add	sp, sp, #8
	b	done
stack_bottom:
	ldr	r0, =0x01F00000
	str	r0, [r0]
	mov	r0, #4
done:
	pop	{r4, lr}
	bx	lr
	.ltorg

	.data
value:
	.long	0
query_size:
	.long	512
	.space	4096 - 8 - 5
odd_path:
	.byte	'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 0, 0

	.section .rdata,"dr"
	.balign	4
in_data:
	.long	0xE3A00009
	.long	0xE12FFF1E
pattern:
	.hword	0x5C, 0x2A, 0
