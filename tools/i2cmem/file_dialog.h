// The programmer's file dialogs.
#pragma once

#include "tools/i2cmem/eeprom_jobs.h"

class QWidget;

namespace i2cmem {

// The file dialogs of the window: the name field preset to "*.bin" and the
// files matching it listed; any name may be typed, an existing file is
// replaced without a question. A wildcard pattern confirmed in the name field
// lists its matches rather than naming a file.
FileChooser OpenFileDialog(QWidget* parent);
FileChooser SaveFileDialog(QWidget* parent);

}  // namespace i2cmem
