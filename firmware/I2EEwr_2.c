/* I2EEwr_2: programs one byte of a serial EEPROM with two address bytes, high first (24C32/256).
 * Run once per byte by the host: DataCell goes to the memory address in the
 * cells of the part at I2cAddressCell, then the 8051 waits to be held. */
#include "eeprom.h"

void main(void) {
  eeprom_write_byte(2);
  for (;;)
    ;
}
