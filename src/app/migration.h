#pragma once

#include "base/result.h"

namespace brindlex {

class AppHandle;

// The set-up hook (a SetupHook): brings tokens.dat, gateway_key.dat and gateway_port.json
// from the data folders of earlier versions into the app data folder where they are
// missing. The first earlier folder that holds a file supplies it; a file already in the
// app data folder is never replaced and nothing is removed from the earlier folders. Each
// copy keeps the file's bytes and permission bits and writes one line naming the file (never
// its content) to standard output. Runs on the calling thread and succeeds in every case.
Status migrate_legacy_data(AppHandle& app);

}  // namespace brindlex
