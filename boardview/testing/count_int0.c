/* The board window's test firmware: counts the presses of the push-button on
 * INT0# (PC2 as its alternate input, falling edges) in external RAM at 0x1000,
 * where a host program reads them. */
#include <8051.h>

#include "ezusb_regs.h"

__xdata __at(0x1000) volatile unsigned char presses;

void int0(void) __interrupt(0) { presses++; }

void main(void) {
  presses = 0;
  PORTCCFG |= PORTC_INT0;
  IT0 = 1; /* edge-triggered */
  EX0 = 1;
  EA = 1;
  for (;;) {
  }
}
