/* I2C_c: the expander panel's image. Runs for as long as it is released:
 * writes the byte in ExpanderOutCell to the PCF8574 at BOARD_I2C_EXPANDER and
 * stores the byte read back from its lines in ExpanderInCell, over and over:
 * at once when the host changed ExpanderOutCell, and otherwise every 5 ms
 * (timer 2 in auto-reload at CLK/12), so the inputs the host reads are at
 * most 5 ms old and a round takes about 0.45 ms of the chip's I2C clock. A
 * line written 1 reads what the outside holds it at; a line written 0 reads 0.
 * With no expander on the bus ExpanderInCell reads 0xFF. */
#include "board.h"
#include "cells.h"
#include "ezusb_regs.h"
#include "i2c.h"

#define ROUND_COUNTS 10000u /* 5 ms at CLK/12 */

void main(void) {
  unsigned char out;
  RCAP2L = (unsigned char)(65536u - ROUND_COUNTS);
  RCAP2H = (unsigned char)((65536u - ROUND_COUNTS) >> 8);
  TL2 = RCAP2L;
  TH2 = RCAP2H;
  T2CON = 0x04; /* TR2: auto-reload, timer mode */
  for (;;) {
    out = ExpanderOutCell;
    if (i2c_start(BOARD_I2C_EXPANDER)) i2c_send(out);
    i2c_stop();
    if (i2c_start(BOARD_I2C_EXPANDER | 1)) {
      i2c_receive((unsigned char __xdata *)&ExpanderInCell, 1);
    } else {
      i2c_stop();
      ExpanderInCell = 0xFF;
    }
    while (!TF2 && ExpanderOutCell == out)
      ;
    TF2 = 0;
  }
}
