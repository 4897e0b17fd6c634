/* I2EErd_1: reads 256 bytes of a serial EEPROM with one address byte (24C00/02)
 * into PageBuffer, from the memory address in the cells of the part at
 * I2cAddressCell. Takes about 26 ms. */
#include "eeprom.h"

void main(void) {
  eeprom_read_page(1);
  for (;;)
    ;
}
