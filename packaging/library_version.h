// The version of the installed device access library, for a program that
// wants to say which one it runs on.
#pragma once

namespace usblab {

// "major.minor.patch", as usblab.pc and find_package(usblab) give it.
const char* LibraryVersion();

}  // namespace usblab
