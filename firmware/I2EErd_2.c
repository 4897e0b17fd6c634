/* I2EErd_2: reads 256 bytes of a serial EEPROM with two address bytes, high first (24C32/256)
 * into PageBuffer, from the memory address in the cells of the part at
 * I2cAddressCell. Takes about 26 ms. */
#include "eeprom.h"

void main(void) {
  eeprom_read_page(2);
  for (;;)
    ;
}
