#include "i2c.h"

#include "ezusb_regs.h"

/* Waits for the end of the byte's ACK slot: 1 when acknowledged without a bus error. */
static unsigned char wait_done(void) {
  unsigned char status;
  do {
    status = I2CS;
  } while (!(status & I2CS_DONE));
  return (status & (I2CS_BERR | I2CS_ACK)) == I2CS_ACK;
}

unsigned char i2c_start(unsigned char address8) {
  I2CS |= I2CS_START;
  I2DAT = address8;
  return wait_done();
}

unsigned char i2c_send(unsigned char byte) {
  I2DAT = byte;
  return wait_done();
}

void i2c_stop(void) {
  I2CS |= I2CS_STOP;
  while (I2CS & I2CS_STOP)
    ;
}

unsigned char i2c_select(unsigned char address8, unsigned char tries) {
  do {
    if (i2c_start(address8)) return 1;
    i2c_stop();
  } while (--tries);
  return 0;
}

void i2c_receive(unsigned char __xdata *buffer, unsigned int count) {
  unsigned char dummy;
  /* LASTRD goes before the read that starts the last byte: for one byte,
   * before the dummy read. */
  if (count == 1) I2CS |= I2CS_LASTRD;
  dummy = I2DAT; /* starts the first byte; its value means nothing */
  (void)dummy;
  for (;;) {
    while (!(I2CS & I2CS_DONE))
      ;
    if (count == 1) break;
    if (count == 2) I2CS |= I2CS_LASTRD;
    *buffer++ = I2DAT; /* the byte received, and the start of the next */
    --count;
  }
  /* The last byte: STOP first, then the read, which then starts no new byte. */
  I2CS |= I2CS_STOP;
  *buffer = I2DAT;
  while (I2CS & I2CS_STOP)
    ;
}
