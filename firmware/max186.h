/* The board's MAX186 converter, bit-banged on port A (the pins: board.h).
 * Control byte (MAX186 data sheet, Table 1): START, SEL2..0, UNI/BIP,
 * SGL/DIF, PD1, PD0. */
#ifndef USBLAB_MAX186_H
#define USBLAB_MAX186_H

/* Channel 0, unipolar, single-ended, external clock. */
#define MAX186_CH0 0x8F

/* Port A's converter pins as outputs, /CS high. */
void max186_init(void);
/* One conversion in external-clock mode: the upper 8 of the 12 result bits
 * (16 mV a step on the 4.096 V reference). Takes about 50 us. */
unsigned char max186_read(unsigned char control);

/* Timer 0 ticking every 100 us (8-bit auto-reload, 200 ticks of CLK24/12):
 * the scopes' 10,000 samples a second. */
void sample_clock_start(void);
/* Waits for the next tick of the sample clock. */
void sample_clock_wait(void);

#endif
