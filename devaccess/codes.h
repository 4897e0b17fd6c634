// The driver's control codes, as the library's clients name them: devaccess::CodeVendorRequest....
#pragma once

#include "platform/ezusb_wire.h"

namespace devaccess {
using namespace ezusb_wire;
}  // namespace devaccess
