; Timer 2's registers where the 8052 has them, with the timer stopped (the two
; simulators count in cycles of different lengths, so the counting itself is
; checked against the manual in core_test): T2CON, RCAP2L/H and TL2/TH2 by
; direct address and T2CON's bits by bit address; TF2 and EXF2 set by
; software raise the interrupt at 0x2B, whose handler must clear them.
	.area CODE (ABS)
	.org 0
	ljmp	main
	.org 0x2b
	inc	0x30		; entries
	jbc	0xcf,tf2	; TF2
	jbc	0xce,exf2	; EXF2
	reti
tf2:	inc	0x31
	reti
exf2:	inc	0x32
	reti

	.org 0x100
main:	mov	0xca,#0x34	; RCAP2L
	mov	0xcb,#0x12	; RCAP2H
	mov	0xcc,#0xfe	; TL2
	mov	0xcd,#0xff	; TH2
	mov	0xc8,#0x09	; T2CON: CP/RL2, EXEN2; TR2 stays 0
	mov	0x40,0xc8
	setb	0xcc		; TCLK
	setb	0xcd		; RCLK
	clr	0xc8		; CP/RL2
	mov	0x41,0xc8
	clr	0xcc
	clr	0xcd
	mov	a,0xcc		; TL2
	add	a,0xca		; + RCAP2L
	mov	0x42,a
	inc	0xcd		; TH2: 0xFF + 1
	mov	0x43,0xcd
	orl	0xcb,#0x80	; RCAP2H
	mov	0x44,0xcb
	mov	ie,#0xa0	; EA, ET2
	setb	0xcf		; TF2: one entry
	nop
	nop
	setb	0xce		; EXF2: another
	nop
	nop
	mov	0xc8,#0xc0	; both at once: two more, one flag each
	nop
	nop
	nop
	nop
	mov	ie,#0
	setb	0xcf		; pending, but not enabled
	nop
	mov	0x45,0xc8
	sjmp	.
