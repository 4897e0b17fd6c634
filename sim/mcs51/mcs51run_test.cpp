#include <gtest/gtest.h>
#include "sim/mcs51/mcs51.h"
TEST(Placeholder2, Builds) { usblab::mcs51::Core c; usblab::mcs51::PowerOn(c); EXPECT_EQ(c.pc, 0); }
