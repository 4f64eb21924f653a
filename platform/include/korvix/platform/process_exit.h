// Ending the process from inside, at once.
#pragma once

namespace korvix::platform {

// Ends the process with `code` now: no static destructors, no exit handlers, no buffers flushed,
// and on Windows no library detach notifications either (the process terminates itself), so
// that nothing another thread holds, the loader's lock included, can delay the end.
[[noreturn]] void ExitProcessNow(int code);

}  // namespace korvix::platform
