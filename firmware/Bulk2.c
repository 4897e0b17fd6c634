/* Bulk2: the pipe port panel's image. Runs for as long as it is released.
 * At start it takes the cells OutputEnableA, OutputEnableB and OutputEnableC as the output enables
 * of ports A, B and C (the panel writes 0, 0 and 0xFF: A and B inputs, C all
 * outputs). Then, over and over:
 *  - a block on EP2 OUT (the host's pipe 2): byte 2 goes to port C's latch;
 *  - EP2 IN (pipe 1) always holds a 4-byte answer with the pin levels of
 *    ports A, B and C in bytes 0..2 (byte 3 is 0). It is renewed when the
 *    host took it, after a block came in, and every 5 ms if a pin changed,
 *    so a read gets levels at most 5 ms old (the panel reads every 100 ms),
 *    and the port C it set just before.
 * The 5 ms are timer 2 in auto-reload (CLK/12: 10,000 counts). Between its
 * ticks the loop only looks at the endpoints' busy bits, so the 8051 is not
 * kept busy following a port that changes every few microseconds (the logic
 * counter on port B). Polls the endpoints; no interrupts. The levels
 * last armed are kept in internal RAM, so a pass reads back no endpoint
 * buffer. */
#include "cells.h"
#include "ezusb_regs.h"

#define TICK_COUNTS 10000u /* 5 ms at CLK/12 */

void main(void) {
  unsigned char a, b, c, sentA = 0, sentB = 0, sentC = 0;
  __bit renew = 1;
  OEA = OutputEnableA;
  OEB = OutputEnableB;
  OEC = OutputEnableC;
  RCAP2L = (unsigned char)(65536u - TICK_COUNTS);
  RCAP2H = (unsigned char)((65536u - TICK_COUNTS) >> 8);
  TL2 = RCAP2L;
  TH2 = RCAP2H;
  T2CON = 0x04; /* TR2: auto-reload, timer mode */
  IN2CS = EPCS_BSY; /* nothing armed yet */
  OUT2BC = 0;       /* armed for the first block */
  for (;;) {
    if (!(OUT2CS & EPCS_BSY)) {
      OUTC = OUT2BUF[2];
      OUT2BC = 0;
      renew = 1;
    }
    if (TF2) {
      TF2 = 0;
      renew = 1;
    }
    if (!(IN2CS & EPCS_BSY)) renew = 1;
    if (!renew) continue;
    renew = 0;
    a = PINSA;
    b = PINSB;
    c = PINSC;
    if (!(IN2CS & EPCS_BSY) || a != sentA || b != sentB || c != sentC) {
      IN2CS = EPCS_BSY; /* disarm while the answer changes */
      IN2BUF[0] = sentA = a;
      IN2BUF[1] = sentB = b;
      IN2BUF[2] = sentC = c;
      IN2BUF[3] = 0;
      IN2BC = 4;
    }
  }
}
