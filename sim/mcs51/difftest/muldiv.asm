; MUL AB and DIV AB over every pair (checksums in R4..R7), divide by zero,
; and a few products and quotients kept in internal RAM from 0x40.
	.area CODE (ABS)
	.org 0
	mov	r4,#0
	mov	r5,#0
	mov	r6,#0
	mov	r7,#0
	mov	r2,#0
a_loop:	mov	r3,#0
b_loop:	mov	a,r2
	mov	b,r3
	mul	ab
	xrl	a,psw
	add	a,r4
	mov	r4,a
	mov	a,b
	addc	a,r5
	rl	a
	mov	r5,a
	mov	a,r2
	mov	b,r3
	div	ab
	mov	r1,a
	mov	a,psw
	anl	a,#0x84		; CY and OV; A and B are undefined after x/0
	add	a,r6
	mov	r6,a
	mov	a,r3
	jz	skip
	mov	a,r1
	add	a,r6
	mov	r6,a
	mov	a,b
	addc	a,r7
	rl	a
	mov	r7,a
skip:	inc	r3
	cjne	r3,#0,b_loop
	inc	r2
	cjne	r2,#0,a_loop
	mov	r0,#0x40
	mov	a,#0xff
	mov	b,#0xff
	mul	ab
	mov	@r0,a
	inc	r0
	mov	@r0,b
	inc	r0
	mov	@r0,psw
	inc	r0
	mov	a,#0x10
	mov	b,#0x10
	mul	ab
	mov	@r0,a
	inc	r0
	mov	@r0,b
	inc	r0
	mov	@r0,psw
	inc	r0
	setb	c
	mov	a,#251
	mov	b,#18
	div	ab
	mov	@r0,a
	inc	r0
	mov	@r0,b
	inc	r0
	mov	@r0,psw
	inc	r0
	setb	c
	mov	a,#7
	mov	b,#0
	div	ab
	mov	@r0,psw
done:	sjmp	done
