#include "eeprom.h"

#include "eeprom_cells.h"
#include "i2c.h"

/* The memory address after the part's address: its high byte only for parts
 * with two address bytes. 1 when every byte was acknowledged. */
static unsigned char send_address(unsigned char address_bytes) {
  if (address_bytes == 2 && !i2c_send(MemAddressHighCell)) return 0;
  return i2c_send(MemAddressLowCell);
}

void eeprom_write_byte(unsigned char address_bytes) {
  if (i2c_select(I2cAddressCell, EEPROM_POLLS)) {
    if (send_address(address_bytes)) i2c_send(DataCell);
    i2c_stop(); /* the part writes the byte now */
  }
}

void eeprom_read_page(unsigned char address_bytes) {
  unsigned int i;
  if (i2c_select(I2cAddressCell, EEPROM_POLLS) && send_address(address_bytes) &&
      i2c_start(I2cAddressCell | 1)) {
    i2c_receive(PageBuffer, 256);
  } else {
    i2c_stop();
    for (i = 0; i < 256; ++i) PageBuffer[i] = 0xFF;
  }
}
