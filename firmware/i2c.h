/* Routines for the chip's I2C bus master, following the write and read
 * sequences of the chip's manual (TRM 4.8, 4.9). Every routine polls DONE;
 * none uses the I2C interrupt. */
#ifndef USBLAB_I2C_H
#define USBLAB_I2C_H

/* START and the address byte (8-bit, R/W in bit 0): 1 when a part acknowledged. */
unsigned char i2c_start(unsigned char address8);
/* One byte: 1 when it was acknowledged. */
unsigned char i2c_send(unsigned char byte);
/* STOP, and waits until the controller has sent it. */
void i2c_stop(void);
/* Acknowledge polling: START and the address until a part acknowledges
 * (a 24Cxx does not while it writes a page), at most `tries` times. 0 when
 * none did; the bus is then stopped. */
unsigned char i2c_select(unsigned char address8, unsigned char tries);
/* After an acknowledged read address: receives `count` (1..65535) bytes into
 * `buffer`, NAKs the last one and sends STOP. */
void i2c_receive(unsigned char __xdata *buffer, unsigned int count);

#endif
