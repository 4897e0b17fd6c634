#include "max186.h"

#include "ezusb_regs.h"

#define SCLK 0x01
#define DIN 0x02
#define CS 0x04

void max186_init(void) {
  OUTA = CS;
  OEA = SCLK | DIN | CS;
}

/* In assembly, so that a conversion (about 300 machine cycles) fits well
 * inside the 600 cycles of a sample period. MOVX @R0/@R1 reach OUTA and PINSA
 * through MPAGE (0x7F). Takes the control byte in DPL (SDCC's first byte
 * argument) and returns the result there. */
unsigned char max186_read(unsigned char control) __naked {
  (void)control;
  __asm
    mov  0x92,#0x7F   ; MPAGE: the register page
    mov  r0,#0x96     ; OUTA
    mov  r1,#0x99     ; PINSA
    mov  r2,dpl       ; the control byte, MSB first
    clr  a
    movx @r0,a        ; /CS low: a frame begins
    mov  r3,#8
00001$:
    mov  a,r2
    rlc  a
    mov  r2,a
    clr  a
    mov  acc.1,c      ; DIN = the bit, SCLK low
    movx @r0,a
    setb acc.0        ; rising edge: the converter takes the bit
    movx @r0,a
    djnz r3,00001$
    clr  a
    movx @r0,a        ; falling edge 8: the input is sampled; DOUT shows the leading 0
    mov  r3,#8
00002$:
    mov  a,#0x01
    movx @r0,a        ; rising edge
    clr  a
    movx @r0,a        ; falling edge: the next result bit, B11 first
    movx a,@r1
    mov  c,acc.3      ; DOUT
    mov  a,r4
    rlc  a
    mov  r4,a
    djnz r3,00002$
    mov  a,#0x04
    movx @r0,a        ; /CS high: B3..B0 are not needed
    mov  dpl,r4
    ret
  __endasm;
}

void sample_clock_start(void) {
  TR0 = 0;
  TMOD = (TMOD & 0xF0) | 0x02;
  TH0 = 256 - 200;
  TL0 = 256 - 200;
  TF0 = 0;
  TR0 = 1;
}

void sample_clock_wait(void) {
  while (!TF0)
    ;
  TF0 = 0;
}
