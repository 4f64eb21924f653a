// Well-known folders of the user and the machine, as plain UTF-8 paths.
#pragma once

#include <string>
#include <string_view>

namespace korvix::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;

  // Parent of the per-user folder that the engine helper and the plug-in share. Windows: the
  // folder named by APPDATA; empty when it is unset (callers then use TempDir()). Linux: APPDATA
  // when set, else /run/user/<uid> (the invoking user's uid under pkexec) when it exists, else
  // /run/korvix/<uid>, which the elevated helper makes.
  virtual std::string UserAppData() const = 0;

  // The user's roaming application-data folder as the system reports it, never taken from the
  // environment. Linux: $XDG_CONFIG_HOME, else ~/.config.
  virtual std::string RoamingAppData() const = 0;

  // The user's local application-data folder. Windows: LOCALAPPDATA. Linux: $XDG_STATE_HOME,
  // else ~/.local/state.
  virtual std::string LocalAppData() const = 0;

  // The machine-wide data folder that only administrators may change. Windows: ProgramData.
  // Linux: /var/lib/korvix.
  virtual std::string MachineData() const = 0;

  // The system's temporary folder (never empty).
  virtual std::string TempDir() const = 0;
};

// The running system's folders.
const KnownFolders& SystemKnownFolders();

// dir + separator + name, with the platform's separator; no separator is doubled.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace korvix::platform
