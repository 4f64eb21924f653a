#include "korvix/platform/known_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pkexec_uid.h"

namespace korvix::platform {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The user the program acts for: under pkexec the one who asked for it, else the real user.
uid_t InvokingUid() {
  return static_cast<uid_t>(linux_backend::ReadPkexecUid().uid.value_or(::getuid()));
}

std::string HomeDir() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

class LinuxKnownFolders final : public KnownFolders {
 public:
  std::string UserAppData() const override {
    std::string app = Env("APPDATA");
    if (!app.empty()) return app;
    const std::string uid = std::to_string(InvokingUid());
    std::string run = "/run/user/" + uid;
    if (IsDir(run)) return run;
    // Without a runtime folder (a root shell, a session without a login manager) the helper and
    // the plug-in meet in a folder of their own for this user under /run, which only root can
    // write: the elevated helper makes it. Never a folder that every user shares (/tmp), where a
    // folder or record that another user (root included) left behind would stand in the way.
    return "/run/korvix/" + uid;
  }
  std::string RoamingAppData() const override {
    std::string xdg = Env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    return JoinPath(HomeDir(), ".config");
  }
  std::string LocalAppData() const override {
    std::string xdg = Env("XDG_STATE_HOME");
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    return JoinPath(HomeDir(), ".local/state");
  }
  std::string MachineData() const override { return "/var/lib/korvix"; }
  std::string TempDir() const override {
    std::string t = Env("TMPDIR");
    if (!t.empty() && t.front() == '/') return t;
    return "/tmp";
  }
};

}  // namespace

const KnownFolders& SystemKnownFolders() {
  static const LinuxKnownFolders* folders = new LinuxKnownFolders();  // never destroyed
  return *folders;
}

}  // namespace korvix::platform
