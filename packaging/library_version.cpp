/*
 * Hands callers the version text fixed when this library was built.
 */
#include "packaging/library_version.h"

namespace usblab {

const char* LibraryVersion() { return USBLAB_LIBRARY_VERSION; }

}  // namespace usblab
