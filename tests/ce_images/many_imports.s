@ Import tables that the linker does not make, for the test to point the
@ image's import directory at: in .data one library with 4,097 imports of
@ GetFileAttributesW; in .rdata 4,097 libraries that import nothing, and
@ a hint followed by 256 n's. The program itself returns 0.
	.text
	.global	WinMain
WinMain:
	mov	r0, #0
	bx	lr

	.data
	.balign	4
	.rva	lookup
	.long	0, 0
	.rva	library
	.rva	slots
	.long	0, 0, 0, 0, 0
lookup:
	.rept	4097
	.rva	hint_name
	.endr
	.long	0
slots:
	.rept	4097
	.rva	hint_name
	.endr
	.long	0
hint_name:
	.hword	0
	.asciz	"GetFileAttributesW"
library:
	.asciz	"COREDLL.dll"

	.section .rdata,"dr"
	.balign	4
	.rept	4097
	.long	0, 0, 0
	.rva	nothing_library
	.rva	nothing
	.endr
	.long	0, 0, 0, 0, 0
nothing:
	.long	0
nothing_library:
	.asciz	"COREDLL.dll"
	.hword	0
	.fill	256, 1, 'n'
	.byte	0
