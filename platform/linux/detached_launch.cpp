/*
 * Starts a program with /dev/null as its three standard streams and no higher descriptor
 * inherited, then returns without waiting for it. The new pid is handed to ReapLater instead of
 * being waited for here.
 */
#include "korvix/platform/detached_launch.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "spawn_util.h"

extern char** environ;

namespace korvix::platform {
namespace {

class LinuxDetachedLauncher final : public DetachedLauncher {
 public:
  Error Launch(const std::string& program, const std::vector<std::string>& args) override {
    linux_backend::SpawnFileActions fa;
    ::posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
    linux_backend::SpawnAttributes attr;
    // The program is also its own first argument, as argv[0] is by convention.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = linux_backend::ArgvOf(all);
    pid_t pid = 0;
    // posix_spawn takes the path as it is, without a PATH search, and returns its error code
    // instead of setting errno.
    int rc = ::posix_spawn(&pid, program.c_str(), &fa.actions, &attr.attr, argv.data(), environ);
    if (rc != 0) return Error::System("spawn " + program, rc, ::strerror(rc));
    linux_backend::ReapLater(pid);
    return Error();
  }
};

}  // namespace

DetachedLauncher& SystemDetachedLauncher() {
  static LinuxDetachedLauncher* launcher = new LinuxDetachedLauncher();  // never destroyed
  return *launcher;
}

}  // namespace korvix::platform
