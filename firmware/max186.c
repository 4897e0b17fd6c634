#include "max186.h"

#include "board.h"
#include "ezusb_regs.h"

void max186_init(void) {
  OUTA = BOARD_ADC_CS;
  OEA = BOARD_ADC_SCLK | BOARD_ADC_DIN | BOARD_ADC_CS;
}

/* In assembly, so that a conversion (about 300 machine cycles) fits well
 * inside the 600 cycles of a sample period. MOVX @R0/@R1 reach OUTA and PINSA
 * through MPAGE (0x7F). Takes the control byte in DPL (SDCC's first byte
 * argument) and returns the result there. */
unsigned char max186_read(unsigned char control) __naked {
  (void)control;
  __asm
    mov  _MPAGE,#>_OUTA ; the register page
    mov  r0,#<_OUTA
    mov  r1,#<_PINSA
    mov  r2,dpl       ; the control byte, MSB first
    clr  a
    movx @r0,a        ; /CS low: a frame begins
    mov  r3,#8
00001$:
    mov  a,r2
    rlc  a
    mov  r2,a
    clr  a
    mov  _ACC+BOARD_ADC_DIN_BIT,c    ; DIN = the bit (ACC.n), SCLK low
    movx @r0,a
    setb _ACC+BOARD_ADC_SCLK_BIT    ; rising edge: the converter takes the bit
    movx @r0,a
    djnz r3,00001$
    clr  a
    movx @r0,a        ; falling edge 8: the input is sampled; DOUT shows the leading 0
    mov  r3,#8
00002$:
    mov  a,#BOARD_ADC_SCLK
    movx @r0,a        ; rising edge
    clr  a
    movx @r0,a        ; falling edge: the next result bit, B11 first
    movx a,@r1
    mov  c,_ACC+BOARD_ADC_DOUT_BIT  ; DOUT
    mov  a,r4
    rlc  a
    mov  r4,a
    djnz r3,00002$
    mov  a,#BOARD_ADC_CS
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
