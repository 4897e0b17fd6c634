/* An ordinary SDCC program with initialised xdata and pdata, built as the
 * README's "Your own firmware" says: with the register header, its start-up
 * code must copy the initial values to where the variables are (page
 * --xram-loc), not over its own code in page 0. */
#include "ezusb_regs.h"

__xdata unsigned char table[4] = {0x11, 0x22, 0x33, 0x44};
__pdata unsigned char page[2] = {0x55, 0x66};
__xdata unsigned char copy[6];

void main(void) {
  unsigned char i;
  for (i = 0; i < 4; ++i) copy[i] = table[i];
  copy[4] = page[0];
  copy[5] = page[1];
  for (;;) {
  }
}
