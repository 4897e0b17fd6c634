; Interrupts requested by software (the timers stay stopped): vectors, the
; two priority levels, a low handler interrupted by a high one, a request of
; the same level held until RETI, and the hold after writes to IE.
	.area CODE (ABS)
	.org 0
	ljmp	main
	.org 0x03
	ljmp	x0
	.org 0x0b
	ljmp	t0
	.org 0x13
	ljmp	x1
	.org 0x1b
	ljmp	t1

	.org 0x40
main:	mov	sp,#0x60
	mov	r0,#0x40	; log of handler entries
	setb	it0		; edge-triggered: IE0 is cleared on entry
	setb	it1
	mov	ie,#0x8f	; EA, EX0, ET0, EX1, ET1
	mov	ip,#0x00
	setb	tf0		; low priority
	nop
	nop
	mov	@r0,#0x10	; main goes on
	inc	r0
	mov	ip,#0x04	; INT1 high
	setb	ie0		; low: its handler raises INT1
	nop
	nop
	mov	@r0,#0x20
	inc	r0
	setb	ie1
	setb	ie0
	nop
	nop
	mov	@r0,#0x30
	inc	r0
	mov	ie,#0x00
	setb	tf1		; disabled: stays pending
	nop
	mov	0x30,tcon
	clr	tf1
	mov	0x31,sp
done:	sjmp	done

x0:	mov	@r0,#0x01
	inc	r0
	setb	ie1		; preempts at once
	nop
	setb	tf1		; same level: waits for the RETI
	nop
	mov	@r0,#0x02
	inc	r0
	reti
t0:	mov	@r0,#0x03
	inc	r0
	reti
x1:	mov	@r0,#0x04
	inc	r0
	reti
t1:	mov	@r0,#0x05
	inc	r0
	reti
