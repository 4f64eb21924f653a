// The system's modal message box, owned by a top-level window.
#pragma once

#include <cstdint>
#include <string>

namespace korvix::platform {

enum class MessageBoxKind { kInformation, kWarning };
enum class MessageBoxButtons { kOk, kOkCancel };
enum class MessageBoxResult { kOk, kCancel, kOther };

// Shows the box on top of all windows and returns when the user closed it. `owner` is the
// native window handle (HWND on Windows) or 0. Texts are UTF-8. Linux has no system box outside
// the UI toolkit: there it returns kOther at once and the host uses the toolkit's own box.
MessageBoxResult ShowSystemMessageBox(uintptr_t owner, const std::string& title,
                                      const std::string& body, MessageBoxKind kind,
                                      MessageBoxButtons buttons);

}  // namespace korvix::platform
