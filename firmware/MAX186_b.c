/* MAX186_b: the plain oscilloscope's image. Samples converter channel 0
 * 10,000 times a second (paced by timer 0) into SampleArea from 0x0200, the
 * upper 8 bits of each 12-bit result (62.5 steps to a volt), until the 4096
 * cells are full or the 8051 is held: 100 ms gives 1000 samples. */
#include "cells.h"
#include "ezusb_regs.h"
#include "max186.h"

void main(void) {
  unsigned char __xdata *cell = SampleArea;
  max186_init();
  sample_clock_start();
  do {
    sample_clock_wait();
    *cell++ = max186_read(MAX186_CH0);
  } while (cell != SampleArea + sizeof SampleArea);
  for (;;)
    ;
}
