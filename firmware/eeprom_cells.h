/* What the EEPROM programmer's four images share beyond their cells (in
 * cells.h; the images must end below I2cAddressCell, which the tool writes
 * before the download). */
#ifndef USBLAB_EEPROM_CELLS_H
#define USBLAB_EEPROM_CELLS_H

#include "cells.h"

/* Acknowledge polls before giving up: one poll takes about 0.14 ms, so 60
 * outlast the 5 ms a part may still be writing. */
#define EEPROM_POLLS 60

#endif
