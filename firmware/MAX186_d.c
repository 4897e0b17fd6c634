/* MAX186_d: scopeplus's image. Like MAX186_b, 10,000 samples a second of
 * converter channel 0 into SampleArea from 0x0200, but first it waits for the
 * signal to cross the level in LevelCell upward (the sample before below the
 * level, this one at or above it); that sample is SampleArea's first. With no
 * crossing within 20 ms (200 samples, two periods of a 100 Hz signal) it
 * starts anyway, as a scope's auto trigger does. */
#include "cells.h"
#include "ezusb_regs.h"
#include "max186.h"

#define TRIGGER_TIMEOUT 200 /* samples */

void main(void) {
  unsigned char __xdata *cell = SampleArea;
  unsigned char level = LevelCell, before, now;
  unsigned int wait;
  max186_init();
  sample_clock_start();
  sample_clock_wait();
  now = max186_read(MAX186_CH0);
  for (wait = 0; wait < TRIGGER_TIMEOUT; ++wait) {
    before = now;
    sample_clock_wait();
    now = max186_read(MAX186_CH0);
    if (before < level && now >= level) break;
  }
  *cell++ = now;
  do {
    sample_clock_wait();
    *cell++ = max186_read(MAX186_CH0);
  } while (cell != SampleArea + sizeof SampleArea);
  for (;;)
    ;
}
