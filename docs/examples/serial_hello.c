/* Serial port 0 at 9600 baud (9615: timer 2 reloads from 0xFFB2, the
 * manual's table of timer 2 reload values): prints a greeting with printf,
 * then sends back every character it receives, letters in capitals.
 *
 *   sdcc -mmcs51 --code-size 0x1B00 -I contract -o /tmp/serial_hello.ihx docs/examples/serial_hello.c
 *
 * On the board, TxD0 and RxD0 are port C's pins 1 and 0 in their alternate
 * function; on the simulated board they are the board process's serial0. */
#include <stdio.h>

#include "ezusb_regs.h"

int putchar(int c) {
  while (!TI_0)
    ;
  TI_0 = 0;
  SBUF0 = (unsigned char)c;
  return c;
}

int getchar(void) {
  while (!RI_0)
    ;
  RI_0 = 0;
  return SBUF0;
}

void main(void) {
  PORTCCFG |= PORTC_RXD0 | PORTC_TXD0;
  SCON0 = 0x50; /* mode 1: 8 data bits; REN: receiver on */
  RCAP2H = 0xFF;
  RCAP2L = 0xB2;
  TH2 = 0xFF;
  TL2 = 0xB2;
  T2CON = 0x34; /* RCLK, TCLK: timer 2 paces both ways; TR2 */
  TI_0 = 1;     /* the buffer is free for the first byte */
  printf("Hello from the 8051 at %u baud\r\n", 9600u);
  for (;;) {
    int c = getchar();
    putchar(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
}
