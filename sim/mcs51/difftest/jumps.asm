; Every AJMP and ACALL opcode (one per 256-byte block of the 2 KiB page),
; LJMP, SJMP both ways, JMP @A+DPTR, JZ/JNZ/JC/JNC and DJNZ on registers and
; direct addresses. R7 counts the stops along the way.
	.area CODE (ABS)
	.org 0
	mov	r7,#0
	mov	sp,#0x60
	ajmp	p1
back0:	acall	s0
	inc	r7
	ljmp	tail
s0:	inc	r7
	ret

	.org 0x100
p1:	inc	r7
	acall	s1
	ajmp	p2
s1:	inc	r7
	ret

	.org 0x200
p2:	inc	r7
	acall	s2
	ajmp	p3
s2:	inc	r7
	ret

	.org 0x300
p3:	inc	r7
	acall	s3
	ajmp	p4
s3:	inc	r7
	ret

	.org 0x400
p4:	inc	r7
	acall	s4
	ajmp	p5
s4:	inc	r7
	ret

	.org 0x500
p5:	inc	r7
	acall	s5
	ajmp	p6
s5:	inc	r7
	ret

	.org 0x600
p6:	inc	r7
	acall	s6
	ajmp	p7
s6:	inc	r7
	ret

	.org 0x700
p7:	inc	r7
	acall	s7
	ajmp	back0
s7:	inc	r7
	ret

	.org 0x800
tail:	mov	0x30,r7
	; conditional jumps
	mov	r0,#0x40
	clr	a
	jz	z1
	mov	@r0,#0xee
z1:	inc	r0
	jnz	z2
	mov	@r0,#0x01
z2:	inc	r0
	inc	a
	jnz	z3
	mov	@r0,#0xee
z3:	inc	r0
	setb	c
	jc	z4
	mov	@r0,#0xee
z4:	inc	r0
	jnc	z5
	mov	@r0,#0x02
z5:	inc	r0
	clr	c
	jnc	z6
	mov	@r0,#0xee
z6:	inc	r0
	; SJMP backwards and forwards
	mov	r2,#3
again:	djnz	r2,fwd
	sjmp	out
fwd:	inc	0x31
	sjmp	again
out:	; DJNZ direct, including on an SFR
	mov	0x32,#5
	mov	b,#3
dl:	inc	0x33
	djnz	0x32,dl
dl2:	inc	0x34
	djnz	b,dl2
	; DJNZ from 0 runs 256 times
	mov	r3,#0
	mov	r4,#0
dl3:	inc	r4
	djnz	r3,dl3
	mov	0x35,r4
	; JMP @A+DPTR through a jump table
	mov	dptr,#jtab
	mov	r5,#0
jloop:	mov	a,r5
	rl	a
	jmp	@a+dptr
jtab:	sjmp	j0
	sjmp	j1
	sjmp	j2
j0:	orl	0x36,#1
	sjmp	jnext
j1:	orl	0x36,#2
	sjmp	jnext
j2:	orl	0x36,#4
jnext:	inc	r5
	cjne	r5,#3,jloop
	; LCALL and LJMP far away
	lcall	far
	mov	0x37,a
done:	sjmp	done

	.org 0x1200
far:	mov	a,#0x5f
	ljmp	farret
farret:	ret
