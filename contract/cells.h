/* The RAM cells through which each tool and the image it downloads talk,
 * written down once. The images, the tools, their tests and the build's size
 * limits (fwpack --limit NAME) all take them from here.
 *
 * CELL(name, address): one byte. AREA(name, address, length): a block.
 *
 * Firmware:   #include "cells.h"  then  level = LevelCell;  SampleArea[i] = s;
 * C++:        cells::LevelCell is the address; cells::SampleArea the block's
 *             first address and cells::SampleAreaLength its length.
 */
#ifndef USBLAB_CELLS_H
#define USBLAB_CELLS_H

#define USBLAB_CELLS(CELL, AREA)                                                         \
  /* portwrite's built-in program: the operand of its MOV A,#data. */                \
  CELL(PortValueCell, 0x000A)                                                       \
  /* i2cmem and I2EEwr_1/2, I2EErd_1/2 (one cell overlaps the data: a write  */     \
  /* step's byte is the first byte of a read page). */                              \
  CELL(I2cAddressCell, 0x01FD) /* 8-bit bus address, bit 0 clear */                \
  CELL(MemAddressHighCell, 0x01FE) /* EEPROM address, bits 15..8 */                 \
  CELL(MemAddressLowCell, 0x01FF) /* EEPROM address, bits 7..0 */                   \
  CELL(DataCell, 0x0200) /* the byte to program */                                  \
  AREA(PageBuffer, 0x0200, 256) /* a page read */                                   \
  /* scopeplus/scopebasic and MAX186_d/MAX186_b. */                                 \
  CELL(LevelCell, 0x01FF) /* MAX186_d's trigger level */                            \
  AREA(SampleArea, 0x0200, 4096) /* the samples */                                  \
  /* bitscope and Logik2. */                                                        \
  AREA(CaptureArea, 0x0400, 1010) /* port B every 2 us */                           \
  /* pipepanel and Bulk2: which ports' pins the image drives. */                    \
  CELL(OutputEnableA, 0x0200)                                                       \
  CELL(OutputEnableB, 0x0201)                                                       \
  CELL(OutputEnableC, 0x0202)                                                       \
  /* expanderpanel and I2C_c. */                                                    \
  CELL(ExpanderOutCell, 0x0200) /* written to the expander's lines */               \
  CELL(ExpanderInCell, 0x0201) /* what they read */

#ifdef __SDCC
#define USBLAB_DECLARE_CELL(name, address) __xdata __at(address) volatile unsigned char name;
#define USBLAB_DECLARE_AREA(name, address, length) \
  __xdata __at(address) unsigned char name[length];
USBLAB_CELLS(USBLAB_DECLARE_CELL, USBLAB_DECLARE_AREA)
#undef USBLAB_DECLARE_CELL
#undef USBLAB_DECLARE_AREA

#else
#include <cstdint>
#include <string_view>
namespace cells {
#define USBLAB_DECLARE_CELL(name, address) inline constexpr std::uint16_t name = address;
#define USBLAB_DECLARE_AREA(name, address, length) \
  inline constexpr std::uint16_t name = address;   \
  inline constexpr std::uint16_t name##Length = length;
USBLAB_CELLS(USBLAB_DECLARE_CELL, USBLAB_DECLARE_AREA)
#undef USBLAB_DECLARE_CELL
#undef USBLAB_DECLARE_AREA

// Every cell and area by its name, for tools that take a name (fwpack).
struct Named {
  std::string_view name;
  std::uint16_t address;
};
inline constexpr Named kAll[] = {
#define USBLAB_NAME_CELL(name, address) {#name, address},
#define USBLAB_NAME_AREA(name, address, length) {#name, address},
    USBLAB_CELLS(USBLAB_NAME_CELL, USBLAB_NAME_AREA)
#undef USBLAB_NAME_CELL
#undef USBLAB_NAME_AREA
};
}  // namespace cells
#endif

#endif /* USBLAB_CELLS_H */
