#include "korvix/platform/debugger_output.h"

namespace korvix::platform {

// Linux has no debugger output channel; a debugger sees the line as an argument of this call.
void WriteDebuggerOutput(const std::string& text) { (void)text; }

}  // namespace korvix::platform
