/*
 * Drives the platform's secure folder through a real directory under the user's temp path and
 * checks what each operation returns. The main test opens the folder, then creates, renames,
 * lists, reads and removes files by bare name, each step relying on the files left by the one
 * before. The helpers supply a fresh path and delete the tree once the folder handle is gone.
 */
#include "korvix/platform/folder.h"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include <algorithm>

#include "wide.h"

namespace korvix::platform {
namespace {

// Process id and tick count keep runs apart; GetTempPathW ends its result with a backslash, so the
// name is appended directly.
std::string TempFolder() {
  wchar_t buf[MAX_PATH];
  DWORD n = ::GetTempPathW(MAX_PATH, buf);
  std::string base = win32::Narrow(std::wstring_view(buf, n));
  return base + "korvix-secure-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(::GetTickCount64());
}

// Removes the test's folder tree (two levels are all the test makes).
void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW(win32::Widen(dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      // In a do-while, continue still evaluates FindNextFileW, so skipping the dot entries
      // advances the search; recursing into them would never end.
      if (name == L"." || name == L"..") continue;
      std::string path = dir + "\\" + win32::Narrow(name);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        ::DeleteFileW(win32::Widen(path).c_str());
      }
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
  }
  ::RemoveDirectoryW(win32::Widen(dir).c_str());
}

TEST(SecureFolder, FilesAreReachedThroughTheFolderHandle) {
  const std::string base = TempFolder();
  const std::string dir = base + "\\KorvixRecovery-v1";
  // Neither base nor dir exists yet, so opening has to create both levels.
  auto f = SystemFolders().OpenSecure(dir);
  ASSERT_TRUE(f.ok()) << f.error().message();
  // Wine keeps no security descriptors on its files, so the descriptor's read-back may be
  // refused there; on Windows the folder made with the descriptor is trusted.
  Trust t = (*f)->trust();
  EXPECT_TRUE(t == Trust::kTrusted || t == Trust::kOwnerNotPrivileged || t == Trust::kUntrustedAcl);

  EXPECT_EQ((*f)->Stat("network.json").error().kind(), ErrorKind::kNotFound);
  ASSERT_TRUE((*f)->CreateExclusive("network.json.tmp", "{\"version\":2}").ok());
  EXPECT_EQ((*f)->CreateExclusive("network.json.tmp", "x").kind(), ErrorKind::kExists);
  Error renamed = (*f)->RenameNoReplace("network.json.tmp", "network.json");
  ASSERT_TRUE(renamed.ok()) << renamed.message();
  ASSERT_TRUE((*f)->CreateExclusive("other", "y").ok());
  EXPECT_EQ((*f)->RenameNoReplace("other", "network.json").kind(), ErrorKind::kExists);
  auto names = (*f)->List();
  ASSERT_TRUE(names.ok()) << names.error().message();
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"network.json", "other"}));

  auto file = (*f)->OpenRead("network.json");
  ASSERT_TRUE(file.ok()) << file.error().message();
  auto status = (*file)->Status();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->regular());
  EXPECT_EQ(status->size, 13u);
  // The limit is far above the 13 bytes stored. Getting the original text back also shows that the
  // refused create and the refused rename replaced nothing.
  EXPECT_EQ(*(*file)->Read(16385), "{\"version\":2}");
  EXPECT_TRUE((*f)->Remove("network.json").ok());  // while still open for reading
  // Windows may keep a deleted name until its last handle closes, so the reader goes before Stat
  // expects kNotFound.
  file.value().reset();
  EXPECT_EQ((*f)->Stat("network.json").error().kind(), ErrorKind::kNotFound);
  EXPECT_EQ((*f)->Stat("..\\x").error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_EQ((*f)->Stat("a:stream").error().kind(), ErrorKind::kInvalidArgument);
  // An open folder handle could keep the directory from being removed.
  f.value().reset();
  RemoveTree(base);
}

TEST(SecureFolder, RelativePathIsRefused) {
  EXPECT_EQ(SystemFolders().OpenSecure("relative\\dir").error().kind(),
            ErrorKind::kInvalidArgument);
}

}  // namespace
}  // namespace korvix::platform
