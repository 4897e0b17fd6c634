/* I2C_c: the expander panel's image. Runs for as long as it is released:
 * writes the byte in ExpanderOutCell to the PCF8574 at BOARD_I2C_EXPANDER and
 * stores the byte read back from its lines in ExpanderInCell, over and over
 * (about 0.45 ms a round at the chip's I2C clock). A line written 1 reads what
 * the outside holds it at; a line written 0 reads 0. With no expander on the
 * bus ExpanderInCell reads 0xFF. */
#include "board.h"
#include "cells.h"
#include "ezusb_regs.h"
#include "i2c.h"

void main(void) {
  for (;;) {
    if (i2c_start(BOARD_I2C_EXPANDER)) i2c_send(ExpanderOutCell);
    i2c_stop();
    if (i2c_start(BOARD_I2C_EXPANDER | 1)) {
      i2c_receive((unsigned char __xdata *)&ExpanderInCell, 1);
    } else {
      i2c_stop();
      ExpanderInCell = 0xFF;
    }
  }
}
