/* I2EEwr_1: programs one byte of a serial EEPROM with one address byte (24C00/02).
 * Run once per byte by the host: DataCell goes to the memory address in
 * MemAddressLowCell of the part at I2cAddressCell, then the
 * 8051 waits to be held. The part may still be busy with the byte before, so
 * the image polls for its acknowledge first. */
#include "eeprom_cells.h"
#include "ezusb_regs.h"
#include "i2c.h"

void main(void) {
  if (i2c_select(I2cAddressCell, EEPROM_POLLS)) {
    if (i2c_send(MemAddressLowCell)) i2c_send(DataCell);
    i2c_stop(); /* the part writes the byte now */
  }
  for (;;)
    ;
}
