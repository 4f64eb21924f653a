/*
 * Shows nothing here: every argument is ignored and the answer is kOther for each call.
 */
#include "korvix/platform/message_box.h"

namespace korvix::platform {

MessageBoxResult ShowSystemMessageBox(uintptr_t, const std::string&, const std::string&,
                                      MessageBoxKind, MessageBoxButtons) {
  return MessageBoxResult::kOther;
}

}  // namespace korvix::platform
