// The driver's control codes and input records, as the library's clients name
// them: devaccess::CodeVendorRequest, devaccess::WriteRequest....
#pragma once

#include "platform/ezusb_wire.h"

namespace devaccess {
using namespace ezusb_wire;
}  // namespace devaccess
