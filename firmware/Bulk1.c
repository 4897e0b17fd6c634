/* Bulk1: the pipe counter's image. Runs for as long as it is released. Counts
 * the blocks that arrive on EP2 OUT (the host's pipe 2) and keeps an answer
 * ready on EP2 IN (pipe 1): a 64-byte block whose byte 0 is that count (mod
 * 256) and whose bytes 1..63 are bytes 1..63 of the last block received
 * (zeros before the first). The answer is renewed as each block arrives, so
 * a read always gets the current count. Polls the endpoints; no interrupts. */
#include "ezusb_regs.h"

static unsigned char count;

/* Loads the answer into IN2BUF and arms EP2 IN, disarming an answer the host
 * has not taken yet. */
static void answer(void) {
  unsigned char i;
  IN2CS = EPCS_BSY; /* writing 1 to BSY disarms */
  IN2BUF[0] = count;
  for (i = 1; i < 64; ++i) IN2BUF[i] = OUT2BUF[i];
  IN2BC = 64;
}

void main(void) {
  unsigned char i;
  for (i = 0; i < 64; ++i) OUT2BUF[i] = 0;
  count = 0;
  answer();
  OUT2BC = 0; /* armed for the first block */
  for (;;) {
    if (!(OUT2CS & EPCS_BSY)) { /* a block arrived */
      ++count;
      answer();
      OUT2BC = 0; /* re-armed for the next */
    } else if (!(IN2CS & EPCS_BSY)) { /* the host took the answer */
      answer();
    }
  }
}
