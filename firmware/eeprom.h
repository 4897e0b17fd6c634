/* The EEPROM programmer's steps on a 24Cxx part, for its four images: the
 * part's bus address and the memory address come from the tool's cells
 * (eeprom_cells.h); `address_bytes` is 1 for the 24C00/02 family (the low
 * address byte only) and 2 for the 24C32/256 family (high byte first). */
#ifndef USBLAB_EEPROM_H
#define USBLAB_EEPROM_H

/* Programs DataCell at the memory address, polling for the part's acknowledge
 * first (it may still be writing the byte before). */
void eeprom_write_byte(unsigned char address_bytes);
/* Reads 256 bytes from the memory address into PageBuffer (a random read,
 * then a sequential read with the last byte NAKed). With no part answering,
 * PageBuffer holds 0xFF, as a bus with nobody on it reads. */
void eeprom_read_page(unsigned char address_bytes);

#endif
