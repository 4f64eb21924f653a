#include "korvix/platform/process_exit.h"

#include <windows.h>

#include <cstdlib>

namespace korvix::platform {

void ExitProcessNow(int code) {
  // ExitProcess would run every library's detach notification under the loader's lock, which a
  // thread that is still working may hold.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);  // not reached
}

}  // namespace korvix::platform
