/* Your own USB device: the chip leaves the bus, comes back with descriptors
 * of this firmware's own (ReNumeration) and serves endpoint 0 and a bulk
 * endpoint pair from the USB interrupt, autovectored.
 *
 *   sdcc -mmcs51 --code-size 0x1B00 -I contract -o /tmp/own_device.ihx docs/examples/own_device.c
 *
 * - Device 1209:0001 (the pid.codes test identifiers), strings "usblab" and
 *   "usblab example device", one configuration with one interface (class
 *   0xFF) and two bulk endpoints: 0x02 OUT and 0x82 IN.
 * - Vendor request 0x01 (IN, 2 bytes): port C's pins, and how many bulk
 *   packets have been served. Vendor request 0x02 (OUT, 1 byte): port C's
 *   output latch, all pins driven.
 * - Every packet sent to 0x02 comes back from 0x82 with its letters in
 *   capitals (read it back before sending the next).
 *
 * The chip's USB interrupt (INT2, vector 0x43) jumps to a table of 4-byte
 * entries at a page boundary: with USBBAV.AVEN set, the chip puts the
 * source's IVEC value in the low byte of that jump (TRM chapter 9). */
#include "ezusb_regs.h"

#define VENDOR_ID 0x1209
#define PRODUCT_ID 0x0001
#define REQUEST_READ 0x01
#define REQUEST_WRITE 0x02

/* Descriptors live in code memory, which on this chip is the RAM the core
 * reads them from when SUDPTR points there. */
__code const unsigned char device_descriptor[18] = {
    18, 1, 0x10, 0x01,              /* USB 1.1 */
    0xFF, 0xFF, 0xFF, 64,           /* vendor-specific; endpoint 0 takes 64 bytes */
    VENDOR_ID & 0xFF, VENDOR_ID >> 8, PRODUCT_ID & 0xFF, PRODUCT_ID >> 8,
    0x00, 0x01,                     /* release 1.00 */
    1, 2, 0,                        /* manufacturer, product, no serial number */
    1};                             /* one configuration */
__code const unsigned char configuration_descriptor[32] = {
    9, 2, 32, 0, 1, 1, 0, 0x80, 50, /* one interface, bus-powered, 100 mA */
    9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0,
    7, 5, 0x82, 2, 64, 0, 0,        /* bulk IN 2 */
    7, 5, 0x02, 2, 64, 0, 0};       /* bulk OUT 2 */
__code const unsigned char languages[4] = {4, 3, 0x09, 0x04}; /* English (US) */
__code const unsigned char manufacturer[14] = {14, 3, 'u', 0, 's', 0, 'b', 0, 'l', 0, 'a', 0, 'b', 0};
__code const unsigned char product[44] = {
    44, 3, 'u', 0, 's', 0, 'b', 0, 'l', 0, 'a', 0, 'b', 0, ' ', 0, 'e', 0, 'x', 0, 'a', 0,
    'm', 0, 'p', 0, 'l', 0, 'e', 0, ' ', 0, 'd', 0, 'e', 0, 'v', 0, 'i', 0, 'c', 0, 'e', 0};

unsigned char configuration;
unsigned char packets;

static void send_descriptor(const unsigned char __code *d) {
  SUDPTRH = (unsigned int)d >> 8;
  SUDPTRL = (unsigned int)d & 0xFF; /* the core sends it */
}

static void answer(unsigned char a, unsigned char b, unsigned char length) {
  IN0BUF[0] = a;
  IN0BUF[1] = b;
  IN0BC = length;
}

/* A SETUP came (SUDAV): serve it, then let the status stage through. */
void on_setup(void) __interrupt {
  unsigned char stall = 0, done = 1;
  EXIF &= ~0x10; /* INT2's flag first, then the source's */
  USBIRQ = USBIRQ_SUDAV;
  if ((SETUPDAT[0] & 0x60) == 0x40) { /* vendor requests */
    if (SETUPDAT[1] == REQUEST_READ && SETUPDAT[0] == 0xC0) {
      answer(PINSC, packets, 2);
    } else if (SETUPDAT[1] == REQUEST_WRITE && SETUPDAT[0] == 0x40 && SETUPDAT[6] == 1) {
      OUT0BC = 0; /* arm endpoint 0 for the data byte; on_ep0_out finishes */
      done = 0;
    } else {
      stall = 1;
    }
  } else {
    switch (SETUPDAT[1]) {
      case 0x06: /* GET_DESCRIPTOR */
        if (SETUPDAT[3] == 1)
          send_descriptor(device_descriptor);
        else if (SETUPDAT[3] == 2)
          send_descriptor(configuration_descriptor);
        else if (SETUPDAT[3] == 3 && SETUPDAT[2] == 0)
          send_descriptor(languages);
        else if (SETUPDAT[3] == 3 && SETUPDAT[2] == 1)
          send_descriptor(manufacturer);
        else if (SETUPDAT[3] == 3 && SETUPDAT[2] == 2)
          send_descriptor(product);
        else
          stall = 1;
        break;
      case 0x00: /* GET_STATUS: bus-powered, no remote wake-up, nothing halted */
        answer(0, 0, 2);
        break;
      case 0x08: /* GET_CONFIGURATION */
        answer(configuration, 0, 1);
        break;
      case 0x09: /* SET_CONFIGURATION */
        if (SETUPDAT[2] > 1) stall = 1;
        else configuration = SETUPDAT[2];
        break;
      case 0x0A: /* GET_INTERFACE */
        answer(0, 0, 1);
        break;
      case 0x0B: /* SET_INTERFACE: alternate setting 0 only */
        if (SETUPDAT[2] != 0 || SETUPDAT[4] != 0) stall = 1;
        break;
      case 0x01: /* CLEAR_FEATURE (an endpoint's halt) */
      case 0x03: /* SET_FEATURE */
        break;
      default:
        stall = 1;
    }
  }
  if (stall)
    EP0CS = EP0CS_EP0STALL | EP0CS_HSNAK;
  else if (done)
    EP0CS = EP0CS_HSNAK;
}

/* The data byte of REQUEST_WRITE came. */
void on_ep0_out(void) __interrupt {
  EXIF &= ~0x10;
  OUT07IRQ = 0x01;
  OEC = 0xFF;
  OUTC = OUT0BUF[0];
  EP0CS = EP0CS_HSNAK;
}

/* A packet came to endpoint 2: back in capitals from endpoint 2 IN. */
void on_ep2_out(void) __interrupt {
  unsigned char i, n = OUT2BC;
  EXIF &= ~0x10;
  OUT07IRQ = 0x04;
  for (i = 0; i < n; ++i) {
    unsigned char c = OUT2BUF[i];
    IN2BUF[i] = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
  }
  ++packets;
  IN2BC = n;  /* armed: the host's next IN takes it */
  OUT2BC = 0; /* ready for the next packet */
}

/* Any other source: nothing to do but clear it. */
void on_other(void) __interrupt {
  EXIF &= ~0x10;
  USBIRQ = 0xFF;
  IN07IRQ = 0xFF;
}

/* INT2's vector and the table the chip autovectors into: entry n at 4 n, in
 * the order of IVEC (SUDAV, SOF, SUTOK, SUSPEND, USB reset, reserved, then
 * each endpoint's IN and OUT from endpoint 0 up). */
void usb_vectors(void) __naked {
  __asm
    .area USBVEC (ABS,CODE)
    .org 0x0043
    ljmp usb_jump_table
    .org 0x1A00
usb_jump_table:
    ljmp _on_setup   ; 00 SUDAV
    .db 0
    ljmp _on_other   ; 04 SOF
    .db 0
    ljmp _on_other   ; 08 SUTOK
    .db 0
    ljmp _on_other   ; 0C SUSPEND
    .db 0
    ljmp _on_other   ; 10 USB reset
    .db 0
    ljmp _on_other   ; 14 reserved
    .db 0
    ljmp _on_other   ; 18 EP0 IN
    .db 0
    ljmp _on_ep0_out ; 1C EP0 OUT
    .db 0
    ljmp _on_other   ; 20 EP1 IN
    .db 0
    ljmp _on_other   ; 24 EP1 OUT
    .db 0
    ljmp _on_other   ; 28 EP2 IN
    .db 0
    ljmp _on_ep2_out ; 2C EP2 OUT
    .db 0
    .area CSEG (CODE)
  __endasm;
}

void main(void) {
  unsigned int wait;
  USBCS = USBCS_DISCON | USBCS_RENUM; /* off the bus */
  for (wait = 0; wait < 20000; ++wait) /* some 100 ms: the host sees it go */
    ;
  USBIRQ = 0xFF;
  IN07IRQ = 0xFF;
  OUT07IRQ = 0xFF;
  USBBAV = USBBAV_AVEN;
  USBIEN = USBIRQ_SUDAV;
  OUT07IEN = 0x05; /* endpoint 0 and 2 OUT */
  EIE |= 0x01;     /* EUSB: INT2 */
  EA = 1;
  USBCS = USBCS_DISCOE | USBCS_RENUM; /* back on the bus, answering endpoint 0 ourselves */
  for (;;)
    ;
}
