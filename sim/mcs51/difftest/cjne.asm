; CJNE in its four forms, below / equal / above, with the carry it leaves and
; whether it jumped recorded in internal RAM from 0x40.
	.area CODE (ABS)
	.org 0
	mov	r0,#0x40
	mov	0x30,#0x80
	mov	r2,#0
	; A, #data
	mov	a,#0x10
	cjne	a,#0x20,t1
	mov	@r0,#0xee
t1:	inc	r0
	mov	@r0,psw
	inc	r0
	cjne	a,#0x10,t2
	mov	@r0,#0x01	; equal: falls through
t2:	inc	r0
	mov	@r0,psw
	inc	r0
	cjne	a,#0x0f,t3
	mov	@r0,#0xee
t3:	inc	r0
	mov	@r0,psw
	inc	r0
	; A, direct (0x30 holds 0x80)
	mov	a,#0x7f
	cjne	a,0x30,t4
	mov	@r0,#0xee
t4:	inc	r0
	mov	@r0,psw
	inc	r0
	mov	a,#0x80
	cjne	a,0x30,t5
	mov	@r0,#0x02
t5:	inc	r0
	mov	@r0,psw
	inc	r0
	mov	a,#0xff
	cjne	a,0x30,t6
	mov	@r0,#0xee
t6:	inc	r0
	mov	@r0,psw
	inc	r0
	; A, direct with an SFR (B)
	mov	b,#0x00
	mov	a,#0x00
	cjne	a,0xf0,t7
	mov	@r0,#0x03
t7:	inc	r0
	mov	@r0,psw
	inc	r0
	; @Ri, #data
	mov	r1,#0x30
	cjne	@r1,#0x81,t8
	mov	@r0,#0xee
t8:	inc	r0
	mov	@r0,psw
	inc	r0
	cjne	@r1,#0x80,t9
	mov	@r0,#0x04
t9:	inc	r0
	mov	@r0,psw
	inc	r0
	cjne	@r1,#0x00,t10
	mov	@r0,#0xee
t10:	inc	r0
	mov	@r0,psw
	inc	r0
	; Rn, #data in every register, with a backward loop
	mov	r7,#0
	mov	r2,#0
count:	inc	r2
	cjne	r2,#0x0a,count
	mov	a,r2
	mov	@r0,a
	inc	r0
	mov	r3,#5
	cjne	r3,#6,t11
t11:	mov	@r0,psw
	inc	r0
	mov	r4,#7
	cjne	r4,#6,t12
t12:	mov	@r0,psw
	inc	r0
	mov	r5,#0
	cjne	r5,#0,t13
t13:	mov	@r0,psw
	inc	r0
	mov	r6,#0xff
	cjne	r6,#0x00,t14
t14:	mov	@r0,psw
	inc	r0
	mov	r7,#1
	cjne	r7,#0xff,t15
t15:	mov	@r0,psw
	inc	r0
	mov	r1,#9
	cjne	r1,#9,t16
t16:	mov	@r0,psw
	mov	r1,#0x60
	mov	r0,#0x61
	cjne	r0,#0x62,t17
t17:	mov	@r1,psw
	cjne	@r0,#0x00,t18	; 0x61 holds 0
t18:	inc	r1
	mov	@r1,psw
done:	sjmp	done
