; MOVX through @R0, @R1 and DPTR, MOVC through DPTR and PC. s51 takes the
; page of MOVX @Ri from P2, this chip from MPAGE (0x92): both get the same page.
	.area CODE (ABS)
	.org 0
	mpage = 0x92
	mov	p2,#0x20
	mov	mpage,#0x20
	mov	r0,#0
	mov	r1,#0xff
fill:	mov	a,r0
	cpl	a
	movx	@r0,a		; 0x2000.. = ~index
	mov	a,r0
	movx	@r1,a		; 0x20FF.. downwards = index
	inc	r0
	dec	r1
	cjne	r0,#0x80,fill
	mov	p2,#0x21
	mov	mpage,#0x21
	mov	r0,#0x10
	movx	a,@r0		; 0x2110 holds 0 so far
	add	a,#0x5a
	movx	@r0,a
	mov	p2,#0x20
	mov	mpage,#0x20
	mov	r1,#0x03
	movx	a,@r1
	mov	0x40,a
	mov	r0,#0xfe
	movx	a,@r0
	mov	0x41,a
	; DPTR block copy 0x2000..0x20ff -> 0x2300.., adding one
	mov	dptr,#0x2000
copy:	movx	a,@dptr
	inc	a
	mov	r2,a
	mov	a,dph
	add	a,#3
	mov	dph,a
	mov	a,r2
	movx	@dptr,a
	mov	a,dph
	add	a,#-3
	mov	dph,a
	inc	dptr
	mov	a,dpl
	jnz	copy
	; INC DPTR across a page and across 0xFFFF
	mov	dptr,#0x24ff
	inc	dptr
	mov	a,#0x77
	movx	@dptr,a
	mov	dptr,#0xffff
	inc	dptr
	mov	0x42,dpl
	mov	0x43,dph
	; MOVC through DPTR (table) and PC (with A reaching past the table)
	mov	dptr,#table
	mov	r0,#0x50
	mov	r2,#0
tloop:	mov	a,r2
	movc	a,@a+dptr
	mov	@r0,a
	inc	r0
	inc	r2
	cjne	r2,#8,tloop
	mov	a,#1
	movc	a,@a+pc
	sjmp	after
	.db	0x11, 0x22
after:	mov	0x58,a
	mov	a,#0x80
	mov	dptr,#table - 0x70
	movc	a,@a+dptr
	mov	0x59,a
done:	sjmp	done
table:	.db	0x01, 0x80, 0x7f, 0xff, 0x00, 0x55, 0xaa, 0x3c
	.db	0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80
	.db	0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0, 0xf0, 0xff
