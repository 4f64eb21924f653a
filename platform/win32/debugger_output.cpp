/*
 * Hands a text to an attached debugger, up to its first null character.
 */
#include "korvix/platform/debugger_output.h"

#include <windows.h>

namespace korvix::platform {

void WriteDebuggerOutput(const std::string& text) { OutputDebugStringA(text.c_str()); }

}  // namespace korvix::platform
