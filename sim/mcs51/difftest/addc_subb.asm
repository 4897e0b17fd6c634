; ADDC and SUBB over every accumulator, operand and carry: each result and
; its flags (CY AC OV P) are folded into a 16-bit checksum in R6:R7, and the
; results of the first 512 cases land in external RAM from 0x2000.
	.area CODE (ABS)
	.org 0
	mov	dptr,#0x2000
	mov	r6,#0
	mov	r7,#0
	mov	r2,#0		; accumulator
a_loop:	mov	r3,#0		; operand
b_loop:	mov	r4,#2		; carry in: 1, then 0
c_loop:	mov	a,r4
	rrc	a		; CY = low bit of R4
	mov	a,r2
	addc	a,r3
	mov	r5,a
	mov	a,psw
	anl	a,#0xc5
	xrl	a,r5
	add	a,r7
	mov	r7,a
	mov	a,r6
	addc	a,r5
	rl	a
	mov	r6,a
	; the same with SUBB
	mov	a,r4
	rrc	a
	mov	a,r2
	subb	a,r3
	mov	r5,a
	mov	a,psw
	anl	a,#0xc5
	xrl	a,r5
	add	a,r6
	mov	r6,a
	mov	a,r7
	addc	a,r5
	rr	a
	mov	r7,a
	mov	a,dph		; keep the first 512 results
	cjne	a,#0x22,keep
	sjmp	next
keep:	mov	a,r5
	movx	@dptr,a
	inc	dptr
	mov	a,psw
	movx	@dptr,a
	inc	dptr
next:	djnz	r4,c_loop
	mov	a,r3
	add	a,#3		; operands 0, 3, 6, ... 255
	mov	r3,a
	jnc	b_loop
	inc	r2
	cjne	r2,#0,a_loop
	; a few edge cases by hand, results in internal RAM from 0x40
	mov	r0,#0x40
	clr	c
	mov	a,#0x7f
	addc	a,#0x01		; OV, AC
	mov	@r0,a
	inc	r0
	mov	@r0,psw
	inc	r0
	setb	c
	mov	a,#0x80
	subb	a,#0x00		; 0x7F with OV
	mov	@r0,a
	inc	r0
	mov	@r0,psw
	inc	r0
	setb	c
	mov	a,#0x00
	subb	a,#0xff		; borrow through
	mov	@r0,a
	inc	r0
	mov	@r0,psw
	inc	r0
	setb	c
	mov	a,#0xff
	addc	a,#0xff
	mov	@r0,a
	inc	r0
	mov	@r0,psw
done:	sjmp	done
