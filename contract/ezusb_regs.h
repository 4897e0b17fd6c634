/* The EZ-USB (AN21xx) chip's registers, written from the chip's technical
 * reference manual (TRM v1.9). This one table serves the firmware, built with
 * SDCC, and the simulated chip, its 8051 core and the host tools, built with a
 * C++ compiler, so every address is written down once.
 *
 * Firmware:   #include "ezusb_regs.h"  then  CPUCS = 0x01;  I2CS |= I2CS_START;
 * C++:        ezusb::CPUCS, ezusb::I2CS ... are std::uint16_t constants;
 *             ezusb::sfr::MPAGE ... the SFR addresses.
 */
#ifndef USBLAB_EZUSB_REGS_H
#define USBLAB_EZUSB_REGS_H

/* Registers on the 8051's external-data bus (MOVX), TRM chapter 12. */
#define EZUSB_XDATA_REGISTERS(REG, BUF)                                               \
  /* Endpoint 0 and bulk endpoint buffers, 64 bytes each (TRM Table 6-3). */          \
  BUF(IN0BUF, 0x7F00)                                                                 \
  BUF(OUT0BUF, 0x7EC0)                                                                \
  BUF(IN1BUF, 0x7E80)                                                                 \
  BUF(OUT1BUF, 0x7E40)                                                                \
  BUF(IN2BUF, 0x7E00)                                                                 \
  BUF(OUT2BUF, 0x7DC0)                                                                \
  BUF(IN4BUF, 0x7D00)                                                                 \
  BUF(OUT4BUF, 0x7CC0)                                                                \
  BUF(IN6BUF, 0x7C00)                                                                 \
  BUF(OUT6BUF, 0x7BC0)                                                                \
  /* CPU control (TRM 12.5): bits below. */                                            \
  REG(CPUCS, 0x7F92)                                                                  \
  /* I/O ports A..C (TRM 4.3, 12.6-12.7). */                                          \
  REG(PORTACFG, 0x7F93) /* 1 = alternate function */                                  \
  REG(PORTBCFG, 0x7F94)                                                               \
  REG(PORTCCFG, 0x7F95)                                                               \
  REG(OUTA, 0x7F96) /* output latch */                                                \
  REG(OUTB, 0x7F97)                                                                   \
  REG(OUTC, 0x7F98)                                                                   \
  REG(PINSA, 0x7F99) /* pin levels, read only */                                      \
  REG(PINSB, 0x7F9A)                                                                  \
  REG(PINSC, 0x7F9B)                                                                  \
  REG(OEA, 0x7F9C) /* 1 = output driver on */                                         \
  REG(OEB, 0x7F9D)                                                                    \
  REG(OEC, 0x7F9E)                                                                    \
  /* I2C controller (TRM 4.6-4.9, 12.10). */                                          \
  /* Isochronous control (TRM 12.10): ISODISAB frees the iso buffers as RAM. */        \
  REG(ISOCTL, 0x7FA1)                                                                 \
  REG(I2CS, 0x7FA5) /* control and status, bits below */                              \
  REG(I2DAT, 0x7FA6) /* data */                                                       \
  /* USB interrupts (TRM 9, 12.11). */                                                \
  REG(IVEC, 0x7FA8)                                                                   \
  REG(IN07IRQ, 0x7FA9)                                                                \
  REG(OUT07IRQ, 0x7FAA)                                                               \
  REG(USBIRQ, 0x7FAB)                                                                 \
  REG(IN07IEN, 0x7FAC)                                                                \
  REG(OUT07IEN, 0x7FAD)                                                               \
  REG(USBIEN, 0x7FAE)                                                                 \
  REG(USBBAV, 0x7FAF)                                                                 \
  /* Endpoint control and byte counts (TRM 12.13): INnCS = 7FB4 + 2n. */              \
  REG(EP0CS, 0x7FB4)                                                                  \
  REG(IN0BC, 0x7FB5)                                                                  \
  REG(IN1CS, 0x7FB6)                                                                  \
  REG(IN1BC, 0x7FB7)                                                                  \
  REG(IN2CS, 0x7FB8)                                                                  \
  REG(IN2BC, 0x7FB9)                                                                  \
  REG(IN4CS, 0x7FBC)                                                                  \
  REG(IN4BC, 0x7FBD)                                                                  \
  REG(IN6CS, 0x7FC0)                                                                  \
  REG(IN6BC, 0x7FC1)                                                                  \
  REG(OUT0BC, 0x7FC5)                                                                 \
  REG(OUT2CS, 0x7FC8)                                                                 \
  REG(OUT2BC, 0x7FC9)                                                                 \
  REG(OUT4CS, 0x7FCC)                                                                 \
  REG(OUT4BC, 0x7FCD)                                                                 \
  REG(OUT6CS, 0x7FD0)                                                                 \
  REG(OUT6BC, 0x7FD1)                                                                 \
  /* Endpoint 0's set-up data and USB control (TRM 5.9, 7.3, 12.12). */              \
  REG(SUDPTRH, 0x7FD4) /* a descriptor's address: writing L sends it */               \
  REG(SUDPTRL, 0x7FD5)                                                                \
  REG(USBCS, 0x7FD6) /* bits below */                                                 \
  REG(TOGCTL, 0x7FD7)                                                                 \
  REG(USBFRAMEL, 0x7FD8) /* the last SOF's frame number */                            \
  REG(USBFRAMEH, 0x7FD9)                                                              \
  REG(FNADDR, 0x7FDB) /* the address the host gave */                                 \
  REG(USBPAIR, 0x7FDD)                                                                \
  REG(IN07VAL, 0x7FDE) /* bit n: IN endpoint n answers the host */                    \
  REG(OUT07VAL, 0x7FDF)

/* The 8 bytes of the last SETUP (TRM 12.12), an array: SETUPDAT[1] is bRequest. */
#define EZUSB_SETUPDAT 0x7FE8
#define EZUSB_SETUPDAT_SIZE 8

/* The SFRs the chip's 8051 has: the 8051's own and the chip's additions (TRM
 * App. C), but for the I/O ports, which the chip does not use. SFR(name,
 * address, value after reset, bits a write sets); the bits a write does not
 * set keep their reset value (PCON's 0x30, EIE's 0xE0 read as 1 always). */
#define EZUSB_SFRS(SFR)                                                               \
  SFR(SP, 0x81, 0x07, 0xFF)                                                           \
  SFR(DPL, 0x82, 0x00, 0xFF)                                                          \
  SFR(DPH, 0x83, 0x00, 0xFF)                                                          \
  SFR(DPL1, 0x84, 0x00, 0xFF) /* the second data pointer */                           \
  SFR(DPH1, 0x85, 0x00, 0xFF)                                                         \
  SFR(DPS, 0x86, 0x00, 0x01) /* b0 selects the data pointer */                        \
  SFR(PCON, 0x87, 0x30, 0x8F)                                                         \
  SFR(TCON, 0x88, 0x00, 0xFF)                                                         \
  SFR(TMOD, 0x89, 0x00, 0xFF)                                                         \
  SFR(TL0, 0x8A, 0x00, 0xFF)                                                          \
  SFR(TL1, 0x8B, 0x00, 0xFF)                                                          \
  SFR(TH0, 0x8C, 0x00, 0xFF)                                                          \
  SFR(TH1, 0x8D, 0x00, 0xFF)                                                          \
  SFR(CKCON, 0x8E, 0x01, 0x3F) /* timer clock dividers, MOVX stretch */               \
  SFR(EXIF, 0x91, 0x08, 0xF0) /* external interrupt flags, INT2..INT5 */              \
  SFR(MPAGE, 0x92, 0x00, 0xFF) /* high address byte of MOVX @Ri */                    \
  SFR(SCON0, 0x98, 0x00, 0xFF) /* serial port 0 control (TRM C.3): bits below */     \
  SFR(IE, 0xA8, 0x00, 0xFF)                                                           \
  SFR(IP, 0xB8, 0x80, 0x7F)                                                           \
  SFR(T2CON, 0xC8, 0x00, 0xFF) /* timer 2, 8052 style (TRM 8.4): bits below */         \
  SFR(SCON1, 0xC0, 0x00, 0xFF) /* serial port 1 control */                           \
  SFR(RCAP2L, 0xCA, 0x00, 0xFF) /* its reload / capture value */                      \
  SFR(RCAP2H, 0xCB, 0x00, 0xFF)                                                       \
  SFR(TL2, 0xCC, 0x00, 0xFF)                                                          \
  SFR(TH2, 0xCD, 0x00, 0xFF)                                                          \
  SFR(PSW, 0xD0, 0x00, 0xFF)                                                          \
  SFR(EICON, 0xD8, 0x40, 0xB8)                                                        \
  SFR(ACC, 0xE0, 0x00, 0xFF)                                                          \
  SFR(EIE, 0xE8, 0xE0, 0x1F) /* INT2..INT6 enables */                                 \
  SFR(B, 0xF0, 0x00, 0xFF)                                                            \
  SFR(EIP, 0xF8, 0xE0, 0x1F)

/* SFRs the chip answers outside the 8051 core: each serial port's data
 * buffer, which a write fills for sending and a read empties of what came in
 * (two registers at one address). SFR(name, address). */
#define EZUSB_SERIAL_SFRS(SFR)                                                        \
  SFR(SBUF0, 0x99)                                                                    \
  SFR(SBUF1, 0xC1)

/* SCON0/SCON1 bits (TRM C.3): mode in SM0..SM1, RI and TI the flags the port
 * sets and the firmware clears. */
#define SCON_RI 0x01
#define SCON_TI 0x02
#define SCON_RB8 0x04
#define SCON_TB8 0x08
#define SCON_REN 0x10
#define SCON_SM2 0x20
#define SCON_MODE_SHIFT 6
/* Baud-rate doublers: SMOD0 in PCON for port 0, SMOD1 in EICON for port 1. */
#define PCON_SMOD0 0x80
#define EICON_SMOD1 0x80

/* Bits of the bit-addressable SFRs that firmware names. */
#define EZUSB_SFR_BITS(SBIT)                                                          \
  SBIT(TR0, 0x8C)                                                                     \
  SBIT(TF0, 0x8D)                                                                     \
  SBIT(TR1, 0x8E)                                                                     \
  SBIT(TF1, 0x8F)                                                                     \
  SBIT(RI_0, 0x98) /* SCON0: a byte was received */                                   \
  SBIT(TI_0, 0x99) /* SCON0: a byte went out */                                       \
  SBIT(RB8_0, 0x9A)                                                                   \
  SBIT(TB8_0, 0x9B)                                                                   \
  SBIT(REN_0, 0x9C) /* SCON0: receiver on */                                          \
  SBIT(SM2_0, 0x9D)                                                                   \
  SBIT(SM1_0, 0x9E)                                                                   \
  SBIT(SM0_0, 0x9F)                                                                   \
  SBIT(ES0, 0xAC) /* serial port 0's interrupt enable */                              \
  SBIT(ET2, 0xAD)                                                                     \
  SBIT(ES1, 0xAE) /* serial port 1's interrupt enable */                              \
  SBIT(RI_1, 0xC0)                                                                    \
  SBIT(TI_1, 0xC1)                                                                    \
  SBIT(RB8_1, 0xC2)                                                                   \
  SBIT(TB8_1, 0xC3)                                                                   \
  SBIT(REN_1, 0xC4)                                                                   \
  SBIT(SM2_1, 0xC5)                                                                   \
  SBIT(SM1_1, 0xC6)                                                                   \
  SBIT(SM0_1, 0xC7)                                                                   \
  SBIT(EA, 0xAF)                                                                      \
  SBIT(CP_RL2, 0xC8)                                                                  \
  SBIT(C_T2, 0xC9)                                                                    \
  SBIT(TR2, 0xCA)                                                                     \
  SBIT(EXEN2, 0xCB)                                                                   \
  SBIT(TCLK, 0xCC)                                                                    \
  SBIT(RCLK, 0xCD)                                                                    \
  SBIT(EXF2, 0xCE)                                                                    \
  SBIT(TF2, 0xCF)

/* The 8051's external-data memory (TRM 3.2, Figure 3-1): program and data RAM
 * from 0 up to EZUSB_RAM_END; the endpoint buffers (EZUSB_BUFFERS, 1 KiB) seen
 * a second time at EZUSB_BUFFER_MIRROR; 0x1F40-0x1FFF unused; 2 KiB more RAM
 * at EZUSB_ISO_RAM while ISOCTL.ISODISAB is 1 (the isochronous buffers'
 * memory, given to the 8051). */
#define EZUSB_RAM_END 0x1B40
#define EZUSB_BUFFER_MIRROR 0x1B40
#define EZUSB_BUFFERS 0x7B40
#define EZUSB_BUFFERS_SIZE 0x0400
#define EZUSB_ISO_RAM 0x2000
#define EZUSB_ISO_RAM_SIZE 0x0800

/* CPUCS bits (TRM 12.5). 8051RES only the host writes (1 holds the 8051 in
 * reset); CLK24OE the 8051 too; bits 7..4 give the chip's revision, read only. */
#define CPUCS_8051RES 0x01
#define CPUCS_CLK24OE 0x02
#define CPUCS_REVISION_SHIFT 4

/* The ports' alternate functions (TRM Table 4-1), by their PORTxCFG bit: 1
 * selects the function for that pin. An input function then sees the pin; an
 * output function drives it in place of OUTx/OEx. */
#define PORTA_T0OUT 0x01   /* PA0 out: timer 0's overflow pulse */
#define PORTA_T1OUT 0x02   /* PA1 out: timer 1's overflow pulse */
#define PORTA_OE 0x04      /* PA2 out: OE#, external memory's output enable */
#define PORTA_CS 0x08      /* PA3 out: CS#, external memory's chip select */
#define PORTA_FWR 0x10     /* PA4 out: FWR#, fast transfer write strobe */
#define PORTA_FRD 0x20     /* PA5 out: FRD#, fast transfer read strobe */
#define PORTA_RXD0OUT 0x40 /* PA6 out: serial port 0's mode 0 data */
#define PORTA_RXD1OUT 0x80 /* PA7 out: serial port 1's mode 0 data */
#define PORTB_T2 0x01      /* PB0 in: timer 2's count input */
#define PORTB_T2EX 0x02    /* PB1 in: timer 2's capture/reload trigger */
#define PORTB_RXD1 0x04    /* PB2 in: serial port 1's receive line */
#define PORTB_TXD1 0x08    /* PB3 out: serial port 1's send line */
#define PORTB_INT4 0x10    /* PB4 in: external interrupt 4 (rising edge) */
#define PORTB_INT5 0x20    /* PB5 in: INT5#, external interrupt 5 (falling edge) */
#define PORTB_INT6 0x40    /* PB6 in: external interrupt 6 (rising edge) */
#define PORTB_T2OUT 0x80   /* PB7 out: timer 2's overflow pulse */
#define PORTC_RXD0 0x01    /* PC0 in: serial port 0's receive line */
#define PORTC_TXD0 0x02    /* PC1 out: serial port 0's send line */
#define PORTC_INT0 0x04    /* PC2 in: INT0#, external interrupt 0 */
#define PORTC_INT1 0x08    /* PC3 in: INT1#, external interrupt 1 */
#define PORTC_T0 0x10      /* PC4 in: T0, timer 0's count input */
#define PORTC_T1 0x20      /* PC5 in: T1, timer 1's count input */
#define PORTC_WR 0x40      /* PC6 out: WR#, external memory's write strobe */
#define PORTC_RD 0x80      /* PC7 out: RD#, external memory's read strobe */
/* Which alternate functions are outputs, per port A, B, C. */
#define PORTA_ALT_OUTPUTS 0xFF
#define PORTB_ALT_OUTPUTS (PORTB_TXD1 | PORTB_T2OUT)
#define PORTC_ALT_OUTPUTS (PORTC_TXD0 | PORTC_WR | PORTC_RD)

/* ISOCTL bits (TRM 12.10). */
#define ISOCTL_ISODISAB 0x01 /* 1: no isochronous endpoints, 0x2000-0x27FF is RAM */

/* I2CS bits (TRM 12.10). */
#define I2CS_START 0x80  /* next I2DAT write sends START and that byte */
#define I2CS_STOP 0x40   /* STOP after the current byte, or at once when idle */
#define I2CS_LASTRD 0x20 /* NAK the next byte received */
#define I2CS_ID1 0x10
#define I2CS_ID0 0x08
#define I2CS_BERR 0x04 /* bus error; cleared by an I2DAT access */
#define I2CS_ACK 0x02  /* the slave acknowledged the last byte */
#define I2CS_DONE 0x01 /* the last byte's ACK slot has passed */

/* Endpoint control/status bits (TRM 12.13). */
#define EPCS_BSY 0x02
#define EPCS_STL 0x01
/* EP0CS (TRM 12.12): EP0STALL stalls the request; HSNAK holds the status
 * stage until the firmware writes 1 to it; the busy bits read 1 while a
 * packet is armed. */
#define EP0CS_EP0STALL 0x01
#define EP0CS_HSNAK 0x02
#define EP0CS_IN0BSY 0x04
#define EP0CS_OUT0BSY 0x08

/* USBIRQ / USBIEN bits (TRM 12.11). */
#define USBIRQ_SUDAV 0x01 /* SETUP data in SETUPDAT */
#define USBIRQ_SOF 0x02   /* start of frame, every 1 ms */
#define USBIRQ_SUTOK 0x04 /* a SETUP token came */
#define USBIRQ_SUSP 0x08  /* the bus went idle: suspend */
#define USBIRQ_URES 0x10  /* the host reset the bus */
/* USBBAV (TRM 12.11). */
#define USBBAV_AVEN 0x01 /* autovector INT2 through the byte at 0x45 */

/* USBCS bits (TRM 5.9, 12.12). The pull-up on D+ is on while DISCOE = 1 and
 * DISCON = 0: write USBCS_DISCOE | USBCS_RENUM to connect serving endpoint 0
 * yourself, USBCS_DISCON | USBCS_RENUM to disconnect. */
#define USBCS_SIGRSUME 0x01
#define USBCS_RENUM 0x02  /* 1: the firmware answers endpoint 0 (but 0xA0) */
#define USBCS_DISCOE 0x04 /* 1: DISCON# is driven */
#define USBCS_DISCON 0x08 /* 1: DISCON# low, the pull-up off */
#define USBCS_WAKESRC 0x80

/* The boot load (TRM 5.5-5.8): the first byte of the EEPROM the chip finds at
 * power-up. B0: bytes 1..6 give the vendor, product and device numbers of the
 * default device; B2: records (length high, low, address high, low, data)
 * loaded into RAM, the last one's length high byte with bit 7 set, writing
 * CPUCS; then the firmware answers endpoint 0. */
#define EZUSB_BOOT_IDS 0xB0
#define EZUSB_BOOT_LOAD 0xB2
#define EZUSB_BOOT_LAST_RECORD 0x80

#ifdef __SDCC
/* The endpoint buffers are 64-byte arrays; every other register one byte. */
#define EZUSB_DECLARE_XREG(name, address) __xdata __at(address) volatile unsigned char name;
#define EZUSB_DECLARE_XBUF(name, address) __xdata __at(address) volatile unsigned char name[64];
EZUSB_XDATA_REGISTERS(EZUSB_DECLARE_XREG, EZUSB_DECLARE_XBUF)
#undef EZUSB_DECLARE_XREG
#undef EZUSB_DECLARE_XBUF
__xdata __at(EZUSB_SETUPDAT) volatile unsigned char SETUPDAT[EZUSB_SETUPDAT_SIZE];

/* The SFRs: every SFR of the table, and its named bits. */
#define EZUSB_DECLARE_SFR(name, address, reset, writable) __sfr __at(address) name;
#define EZUSB_DECLARE_SBIT(name, address) __sbit __at(address) name;
EZUSB_SFRS(EZUSB_DECLARE_SFR)
EZUSB_SFR_BITS(EZUSB_DECLARE_SBIT)
#define EZUSB_DECLARE_SERIAL_SFR(name, address) __sfr __at(address) name;
EZUSB_SERIAL_SFRS(EZUSB_DECLARE_SERIAL_SFR)
#undef EZUSB_DECLARE_SERIAL_SFR
#undef EZUSB_DECLARE_SFR
#undef EZUSB_DECLARE_SBIT

/* SDCC's start-up code and its pdata accesses (MOVX @R0/@R1) take the high
 * address byte from the SFR named _XPAGE, which is P2 unless the program
 * names another. This chip takes it from MPAGE (0x92, 0 after reset), so
 * without this line a program's initialised xdata and its pdata land in page
 * 0, over its own code. */
__sfr __at(0x92) _XPAGE;

#else
#include <cstdint>
namespace ezusb {
#define EZUSB_DECLARE_XREG(name, address) inline constexpr std::uint16_t name = address;
EZUSB_XDATA_REGISTERS(EZUSB_DECLARE_XREG, EZUSB_DECLARE_XREG)
#undef EZUSB_DECLARE_XREG
inline constexpr std::uint16_t SETUPDAT = EZUSB_SETUPDAT;
namespace sfr {
#define EZUSB_DECLARE_SFR(name, address, reset, writable) inline constexpr std::uint8_t name = address;
EZUSB_SFRS(EZUSB_DECLARE_SFR)
#undef EZUSB_DECLARE_SFR
#define EZUSB_DECLARE_SERIAL_SFR(name, address) inline constexpr std::uint8_t name = address;
EZUSB_SERIAL_SFRS(EZUSB_DECLARE_SERIAL_SFR)
#undef EZUSB_DECLARE_SERIAL_SFR
}  // namespace sfr
}  // namespace ezusb
#endif

#endif /* USBLAB_EZUSB_REGS_H */
