/* The debugger's example: a loop, a reentrant function, a global, a local,
 * a struct, an array in external RAM and pointers to them. Built with
 * --xram-loc 0x1000: the board's first 8 KiB are one RAM for code and
 * external data. */
struct reading {
  int level;
  unsigned char channel;
};

__xdata unsigned char samples[16];
__xdata unsigned char mailbox;  /* where a host program looks */
int total;
struct reading last;
struct reading *latest;          /* a generic pointer: three bytes */
__xdata unsigned char *cursor;   /* a pointer into external RAM: two */

int scaled(int value, char shift) __reentrant {
  int result = value << shift;
  return result;
}

void main(void) {
  unsigned char i;
  for (i = 0; i < 16; i++) {
    samples[i] = i;
    total = scaled(total, 1) + i;
  }
  last.level = total;
  last.channel = 3;
  latest = &last;
  cursor = &samples[14];
  while (1)
    ;
}
