#pragma once

#include "cli/CliCommon.h"

namespace cli {

// backup DEST: the station's data folder copied into a new folder, the journals together with
// the event counts stored for them.
void AddBackupCommand(Dispatcher& dispatcher);

}  // namespace cli
