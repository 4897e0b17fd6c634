/* The debugger's example: a loop, a reentrant function, a global, a local,
 * a struct and an array in external RAM. Built with --xram-loc 0x1000: the
 * board's first 8 KiB are one RAM for code and external data. */
struct reading {
  int level;
  unsigned char channel;
};

__xdata unsigned char samples[16];
__xdata unsigned char mailbox;  /* where a host program looks */
int total;
struct reading last;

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
  while (1)
    ;
}
