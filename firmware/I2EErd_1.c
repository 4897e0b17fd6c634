/* I2EErd_1: reads 256 bytes of a serial EEPROM with one address byte (24C00/02)
 * into PageBuffer, from the memory address in MemAddressLowCell
 * of the part at I2cAddressCell (a random read, then a sequential read with the
 * last byte NAKed). Takes about 26 ms. When no part answers, PageBuffer holds
 * 0xFF, as a bus with nobody on it reads. */
#include "eeprom_cells.h"
#include "ezusb_regs.h"
#include "i2c.h"

void main(void) {
  unsigned int i;
  if (i2c_select(I2cAddressCell, EEPROM_POLLS) &&
      i2c_send(MemAddressLowCell) &&
      i2c_start(I2cAddressCell | 1)) {
    i2c_receive(PageBuffer, 256);
  } else {
    i2c_stop();
    for (i = 0; i < 256; ++i) PageBuffer[i] = 0xFF;
  }
  for (;;)
    ;
}
