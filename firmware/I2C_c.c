/* I2C_c: the expander panel's image. Runs for as long as it is released:
 * writes the byte in ExpanderOutCell to the PCF8574 at bus address 0x40 and
 * stores the byte read back from its lines in ExpanderInCell, over and over
 * (about 0.45 ms a round at the chip's I2C clock). A line written 1 reads what
 * the outside holds it at; a line written 0 reads 0. With no expander on the
 * bus ExpanderInCell reads 0xFF. */
#include "ezusb_regs.h"
#include "i2c.h"

#define EXPANDER 0x40 /* PCF8574 with A2..A0 at 0 */

__xdata __at(0x0200) volatile unsigned char ExpanderOutCell;
__xdata __at(0x0201) volatile unsigned char ExpanderInCell;

void main(void) {
  for (;;) {
    if (i2c_start(EXPANDER)) i2c_send(ExpanderOutCell);
    i2c_stop();
    if (i2c_start(EXPANDER | 1)) {
      i2c_receive((unsigned char __xdata *)&ExpanderInCell, 1);
    } else {
      i2c_stop();
      ExpanderInCell = 0xFF;
    }
  }
}
