// Lines for a debugger attached to the process.
#pragma once

#include <string>

namespace korvix::platform {

// Hands `text` (UTF-8, usually one line with its line feed) to an attached debugger. Without a
// debugger it goes nowhere; it never blocks and never fails.
void WriteDebuggerOutput(const std::string& text);

}  // namespace korvix::platform
