/* Waits for the host to write a non-zero byte at 0x1000, then arms an IN
 * endpoint by what the byte says, so that a read submitted before then is
 * answered later:
 *   1: EP2 IN (bulk, 64-byte packets) with the four bytes "late";
 *   2: EP1 IN (interrupt, 16-byte packets in alternate setting 1) with a
 *      full packet of 16 bytes 0x10..0x1F, then a short one of 5 bytes 0x20..0x24;
 *   3: EP1 IN with a packet of 20 bytes, longer than the endpoint's 16 (babble). */
#include "ezusb_regs.h"

__xdata __at(0x1000) volatile unsigned char go;

static void packet1(unsigned char first, unsigned char count) {
  unsigned char i;
  while (IN1CS & EPCS_BSY) {
  }
  for (i = 0; i < count; ++i) IN1BUF[i] = first + i;
  IN1BC = count;
}

void main(void) {
  go = 0;
  while (!go) {
  }
  if (go == 1) {
    IN2BUF[0] = 'l';
    IN2BUF[1] = 'a';
    IN2BUF[2] = 't';
    IN2BUF[3] = 'e';
    IN2BC = 4;
  } else if (go == 2) {
    packet1(0x10, 16);
    packet1(0x20, 5);
  } else {
    packet1(0x30, 20);
  }
  for (;;) {
  }
}
