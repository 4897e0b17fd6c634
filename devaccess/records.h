// The driver's input records, as the library's clients name them: devaccess::WriteRequest....
#pragma once

#include "platform/ezusb_wire.h"

namespace devaccess {
using namespace ezusb_wire;
}  // namespace devaccess
