// In-memory folders for tests.
#pragma once

#include <string>

#include "korvix/platform/known_folders.h"

namespace korvix::platform::fake {

// Each query returns the matching public string as it stands at that moment, so a test can change
// a folder between calls. All start empty except the temporary folder, and nothing is looked up on
// disk.
class FakeKnownFolders : public KnownFolders {
 public:
  std::string user_app_data;
  std::string roaming_app_data;
  std::string local_app_data;
  std::string machine_data;
  std::string temp_dir = "/tmp";

  std::string UserAppData() const override { return user_app_data; }
  std::string RoamingAppData() const override { return roaming_app_data; }
  std::string LocalAppData() const override { return local_app_data; }
  std::string MachineData() const override { return machine_data; }
  std::string TempDir() const override { return temp_dir; }
};

}  // namespace korvix::platform::fake
