; DA A after every accumulator value with every AC and CY: the adjusted
; value and PSW land in external RAM from 0x2000 (2048 bytes).
	.area CODE (ABS)
	.org 0
	mov	dptr,#0x2000
	mov	r2,#0
loop:	mov	r3,#0		; PSW in: 0x00, 0x40, 0x80, 0xC0
flags:	mov	psw,r3
	mov	a,r2
	da	a
	movx	@dptr,a
	inc	dptr
	mov	a,psw
	movx	@dptr,a
	inc	dptr
	mov	a,r3
	add	a,#0x40
	mov	r3,a
	jnz	flags
	inc	r2
	cjne	r2,#0,loop
	; DA A after real BCD additions
	mov	r0,#0x40
	mov	a,#0x99
	add	a,#0x01
	da	a
	mov	@r0,a
	inc	r0
	mov	@r0,psw
	inc	r0
	mov	a,#0x58
	add	a,#0x49
	da	a
	mov	@r0,a
	inc	r0
	mov	@r0,psw
	inc	r0
	mov	a,#0x99
	setb	c
	addc	a,#0x99
	da	a
	mov	@r0,a
	inc	r0
	mov	@r0,psw
done:	sjmp	done
