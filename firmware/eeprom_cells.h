/* The RAM cells the EEPROM programmer (i2cmem) and its four images share. The
 * images must end below I2cAddressCell, which the tool writes before the
 * download. */
#ifndef USBLAB_EEPROM_CELLS_H
#define USBLAB_EEPROM_CELLS_H

__xdata __at(0x01FD) volatile unsigned char I2cAddressCell;    /* 8-bit bus address, bit 0 clear */
__xdata __at(0x01FE) volatile unsigned char MemAddressHighCell; /* EEPROM address, bits 15..8 */
__xdata __at(0x01FF) volatile unsigned char MemAddressLowCell;  /* EEPROM address, bits 7..0 */
__xdata __at(0x0200) volatile unsigned char DataCell;           /* the byte to program */
__xdata __at(0x0200) unsigned char PageBuffer[256]; /* a page read */

/* Acknowledge polls before giving up: one poll takes about 0.14 ms, so 60
 * outlast the 5 ms a part may still be writing. */
#define EEPROM_POLLS 60

#endif
