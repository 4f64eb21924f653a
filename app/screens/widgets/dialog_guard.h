// The one-dialog-per-name guard: a dialog of a name that is already open is refused. One guard
// serves the whole run of the app; dialogs of different names may be open together.
#pragma once

#include <set>
#include <string>

namespace korvix::screens {

class DialogGuard {
 public:
  bool isOpen(const std::string& name) const { return open_.count(name) != 0; }
  // False, and nothing changes, while a dialog of that name is open.
  bool tryOpen(const std::string& name) { return open_.insert(name).second; }
  void release(const std::string& name) { open_.erase(name); }

 private:
  std::set<std::string> open_;
};

}  // namespace korvix::screens
