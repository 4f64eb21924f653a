// Message boxes of the Qt host: non-modal to the loop, each answering when it closes.
#pragma once

#include "host/desktop_shell_channel.h"

namespace korvix::host {

std::unique_ptr<DialogService> NewQtDialogService();

}  // namespace korvix::host
