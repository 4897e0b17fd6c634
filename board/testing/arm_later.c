/* Arms EP2 IN with the four bytes "late" once the host has written a
 * non-zero byte at 0x1000: a read submitted before then is answered later. */
#include "ezusb_regs.h"

__xdata __at(0x1000) volatile unsigned char go;

void main(void) {
  go = 0;
  while (!go) {
  }
  IN2BUF[0] = 'l';
  IN2BUF[1] = 'a';
  IN2BUF[2] = 't';
  IN2BUF[3] = 'e';
  IN2BC = 4;
  for (;;) {
  }
}
