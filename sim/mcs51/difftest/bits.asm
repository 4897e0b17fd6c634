; Bit instructions on the bit-addressable RAM, on SFR bits (ACC, B, PSW
; flags) and on port latches, including read-modify-write on the ports.
	.area CODE (ABS)
	.org 0
	mov	0x20,#0x00
	mov	0x2f,#0xff
	setb	0x00
	setb	0x07
	cpl	0x03
	clr	0x7f
	cpl	0x7e
	setb	c
	mov	0x10,c		; bit 0x10 = 0x22.0
	clr	c
	mov	0x11,c
	mov	c,0x7d
	mov	0x12,c
	; ANL / ORL C with bits and inverted bits
	setb	c
	anl	c,0x00
	mov	0x13,c
	anl	c,/0x00
	mov	0x14,c
	orl	c,/0x01
	mov	0x15,c
	clr	c
	orl	c,0x07
	mov	0x16,c
	cpl	c
	mov	0x17,c
	; JB / JNB / JBC
	mov	r0,#0x40
	jb	0x00,j1
	mov	@r0,#0xee
j1:	inc	r0
	jnb	0x01,j2
	mov	@r0,#0xee
j2:	inc	r0
	jb	0x01,j3
	mov	@r0,#0x01
j3:	inc	r0
	jbc	0x07,j4
	mov	@r0,#0xee
j4:	inc	r0
	jbc	0x07,j5		; now clear: falls through
	mov	@r0,#0x02
j5:	inc	r0
	; SFR bits
	mov	a,#0x0f
	setb	acc.7
	clr	acc.0
	cpl	acc.4
	mov	@r0,a
	inc	r0
	mov	b,#0
	setb	b.3
	cpl	b.7
	mov	c,b.3
	mov	b.0,c
	mov	@r0,b
	inc	r0
	jb	acc.7,j6
	mov	@r0,#0xee
j6:	inc	r0
	jbc	acc.7,j7
	mov	@r0,#0xee
j7:	inc	r0
	mov	@r0,a
	inc	r0
	setb	f0
	setb	ov
	setb	ac
	cpl	cy
	mov	@r0,psw
	inc	r0
	clr	f0
	clr	ov
	mov	@r0,psw
	inc	r0
	mov	a,#0x01		; parity follows A
	mov	@r0,psw
	inc	r0
	; port latches: byte and bit read-modify-write
	mov	p1,#0x5a
	clr	p1.1
	setb	p1.0
	cpl	p1.7
	mov	@r0,p1
	inc	r0
	anl	p1,#0xf0
	orl	p1,#0x03
	xrl	p1,#0xff
	mov	@r0,p1
	inc	r0
	mov	a,#0xed		; P3.2 and P3.3 stay high: s51 takes them
	anl	p3,a		; for the INT0/INT1 pins, this chip does not
	mov	a,#0x12
	orl	p3,a
	mov	a,#0x61
	xrl	p3,a
	mov	@r0,p3
	inc	r0
	mov	p1,#0x02
	inc	p1
	dec	p1
	dec	p1
	djnz	p1,j8
	mov	@r0,#0xee
j8:	mov	@r0,p1
	inc	r0
	mov	p1,#0xf0
	mov	c,p1.4
	mov	p1.0,c
	jbc	p1.7,j9
	mov	@r0,#0xee
j9:	jnb	p1.6,j10
	mov	@r0,p1
j10:	inc	r0
	mov	@r0,0x20
	inc	r0
	mov	@r0,0x22
	inc	r0
	mov	@r0,0x2f
done:	sjmp	done
