/* The experiment board's wiring around the chip, written down once: the
 * firmware drives it, the simulated board is built to it, the tests check
 * both against it. Plain macros, for C (SDCC, its inline assembly) and C++.
 */
#ifndef USBLAB_BOARD_H
#define USBLAB_BOARD_H

/* The MAX186 converter on port A: bit numbers, and the masks made of them. */
#define BOARD_ADC_SCLK_BIT 0  /* PA0 SCLK, 8051 output */
#define BOARD_ADC_DIN_BIT 1   /* PA1 DIN, 8051 output */
#define BOARD_ADC_CS_BIT 2    /* PA2 /CS, 8051 output */
#define BOARD_ADC_DOUT_BIT 3  /* PA3 DOUT, converter output */
#define BOARD_ADC_SSTRB_BIT 4 /* PA4 SSTRB, converter output */
#define BOARD_ADC_SCLK (1 << BOARD_ADC_SCLK_BIT)
#define BOARD_ADC_DIN (1 << BOARD_ADC_DIN_BIT)
#define BOARD_ADC_CS (1 << BOARD_ADC_CS_BIT)
#define BOARD_ADC_DOUT (1 << BOARD_ADC_DOUT_BIT)
#define BOARD_ADC_SSTRB (1 << BOARD_ADC_SSTRB_BIT)

/* The parts on the I2C bus, by their 8-bit (write) addresses. */
#define BOARD_I2C_EEPROM_LARGE 0xA0 /* 24C256, A2..A0 at 0 */
#define BOARD_I2C_EEPROM_SMALL 0xA2 /* 24C02, A0 at 1 */
#define BOARD_I2C_EXPANDER 0x40     /* PCF8574, A2..A0 at 0 */

#endif /* USBLAB_BOARD_H */
