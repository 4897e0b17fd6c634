/* A first image of one's own: drives port C with 0x5A and stays there.
 *   sdcc -mmcs51 -I contract -o /tmp/portc.ihx docs/examples/portc.c   (from the kit's folder) */
#include "ezusb_regs.h"

void main(void) {
  OEC = 0xFF; /* all eight port C pins are outputs */
  OUTC = 0x5A;
  for (;;) {
  }
}
