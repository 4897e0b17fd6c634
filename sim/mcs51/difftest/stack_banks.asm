; PUSH/POP, calls and returns, the stack wrapping past 0xFF, POP into SP, and
; register bank switches by writes of the whole PSW.
	.area CODE (ABS)
	.org 0
	mov	sp,#0x60
	mov	a,#0x11
	mov	b,#0x22
	push	acc
	push	b
	push	psw
	push	sp		; pushes the incremented SP
	pop	0x30
	pop	0x31
	pop	0x32
	pop	0x33
	; the stack wraps from 0xFF to 0x00
	mov	sp,#0xfe
	mov	0x70,#0xab
	push	0x70		; 0xFF
	push	0x70		; 0x00
	mov	0x34,sp
	lcall	sub		; return address wraps too
	mov	0x35,sp
	pop	0x36
	pop	0x37
	mov	0x38,sp
	; POP SP: the popped value, then decremented
	mov	sp,#0x50
	mov	0x51,#0x40
	push	0x51
	pop	sp
	mov	0x39,sp
	; calls nest; ACALL in page 0
	mov	sp,#0x80
	acall	sub2
	mov	0x3a,a
	; bank switches through byte writes of PSW
	mov	psw,#0x00
	mov	r0,#0x10
	mov	r7,#0x17
	mov	psw,#0x08
	mov	r0,#0x20
	mov	r7,#0x27
	mov	psw,#0x10
	mov	r0,#0x30
	mov	r7,#0x37
	mov	psw,#0x18
	mov	r0,#0x40
	mov	r7,#0x47
	mov	a,r0
	mov	psw,#0x08
	add	a,r7
	mov	0x3b,a
	mov	a,#0x10
	orl	psw,a		; bank 3
	mov	0x3c,r7
	xrl	psw,#0x08	; bank 2
	mov	0x3d,r7
	anl	psw,#0xe7	; bank 0
	mov	0x3e,r7
	mov	sp,#0x07	; pushes land in bank 1
	push	0x3b
	push	0x3c
	mov	psw,#0x08
	mov	a,r0
	add	a,r1
	mov	0x3f,a
	mov	psw,#0
	clr	a		; s51 keeps the parity bit written to PSW until A changes
done:	sjmp	done
sub:	mov	0x40,sp
	mov	0x41,0x00
	mov	0x42,0xff
	ret
sub2:	mov	a,#1
	acall	sub3
	inc	a
	ret
sub3:	add	a,#0x10
	mov	0x43,sp
	reti			; returns like RET when no interrupt is in service
