@ One case of the architecture's rules a row, run by the character on the
@ command line ('0' the first row): each ends by returning its status from
@ ARM code at `done` (r0), or by the fault it is there to make.
	.arch	armv5te
	.syntax	unified
	.text
	.global	WinMain
WinMain:
	push	{r4, lr}
	ldrh	r1, [r2]
	sub	r1, r1, #'0'
	adr	r3, rows
	ldr	r3, [r3, r1, lsl #2]
	bx	r3
done:
	pop	{r4, lr}
	bx	lr
rows:
	.word	alias, bl_prefix + 1, blx_suffix + 1, no_fields, cp14, ldrd, thumb_bx + 1
	.word	strd, pop_pc + 1, stack_code

	@ A word that is MRSLT in ARM state and LSLS; CBZ in Thumb state, the
	@ last of its page, so that both states' blocks there are 4 bytes: run
	@ in ARM state first, then entered in Thumb state. Its CBZ is ARMv6T2.
alias:
	ldr	r4, =page_end
	mov	lr, pc
	bx	r4
	ldr	r0, =page_end + 1
	bx	r0
	.pool

	@ A BL prefix on its own sets LR to its address + 4 + its offset: the
	@ program returns LR less the prefix's address, 4 + 0x1000.
	.thumb
	.align	2
bl_prefix:
	.hword	0xF001
	mov	r1, lr
	ldr	r2, =bl_prefix
	subs	r0, r1, r2
	ldr	r3, =done
	bx	r3

	@ The BLX suffix on its own, LR set before: it branches to ARM code at
	@ LR + its offset, with LR its own address + 2, Thumb: returns 5.
	.align	2
blx_suffix:
	ldr	r1, =five - 8
	mov	lr, r1
	.hword	0xE804
	.align	2
	.pool

	.arm
	.align	2
five:
	mov	r0, #5
	b	done

	@ MSR with no fields, each condition's and hint's: no-ops; returns 6.
no_fields:
	.word	0xE320F001, 0xE320F002, 0xE320F003, 0xE320F000, 0x0320F003, 0xE120F000
	mov	r0, #6
	b	done

	@ The debug coprocessor read in user mode.
cp14:
	mrc	p14, 0, r0, c0, c0, 0
	b	done

	@ A doubleword load and store at 4 modulo 8.
ldrd:
	ldr	r2, =scratch + 4
	ldrd	r0, r1, [r2]
	b	done
strd:
	ldr	r2, =scratch
	mov	r3, #4
	strd	r0, r1, [r2, r3]
	b	done

	@ A Thumb BX to an ARM address with bit 1 set, and a POP of one.
	.thumb
	.align	2
thumb_bx:
	adr	r0, thumb_bx_arm
	adds	r0, r0, #2
	bx	r0
	.align	2
pop_pc:
	ldr	r0, =thumb_bx_arm + 2
	push	{r0}
	pop	{pc}
	.align	2
	.pool
	.arm
	.align	2
thumb_bx_arm:
	mov	r0, #9
	mov	r0, #9
	b	done

	@ Code on the stack, which is readable and so runnable: returns 10.
stack_code:
	ldr	r0, =0xE3A0000A		@ mov r0, #10
	ldr	r1, =0xE12FFF1E		@ bx lr
	push	{r0, r1}
	mov	r0, sp
	mov	lr, pc
	bx	r0
	add	sp, sp, #8
	b	done
	.pool

	.org	0xFFC
page_end:
	.word	0xB10F0000
	bx	lr

	.data
	.align	3
scratch:
	.word	1, 2, 3, 4
