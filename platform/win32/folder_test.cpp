// Reparse-point refusal on Windows. Wine may lack symbolic links or not report them as reparse
// points; the test then skips and says so.
#include "korvix/platform/folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "support/text/text.h"
#include "tests/support/temp_folder.h"

namespace korvix::platform {
namespace {

// Creates a real folder and a directory symlink to it, then expects both Open and OpenSecure to
// refuse the link with kIsLink. It skips when the link cannot be made or is not reported as a
// reparse point.
TEST(FolderWin32, FolderReparsePointRefused) {
  test_support::TempFolder temp("korvix-folderwin-");
  const std::filesystem::path root = temp.fs_path();
  std::filesystem::create_directories(root / "real");
  std::wstring link = (root / "link").wstring();
  std::wstring target = (root / "real").wstring();
  BOOLEAN made = CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                     SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */);
  if (!made) {
    GTEST_SKIP() << "cannot create a folder symbolic link here (error " << GetLastError() << ")";
  }
  DWORD attrs = GetFileAttributesW(link.c_str());
  // INVALID_FILE_ATTRIBUTES is 0xFFFFFFFF, which has the reparse bit set too, so a failed query
  // must be ruled out first.
  bool reparse = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  auto d = SystemFolders().Open(text::WideToUtf8(link));
  auto secure = SystemFolders().OpenSecure(text::WideToUtf8(link));
  // Both opens have already run by now; only the checks on their results are skipped.
  if (!reparse) {
    GTEST_SKIP() << "this system does not report the link as a reparse point";
  }
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().kind(), ErrorKind::kIsLink) << d.error().message();
  ASSERT_FALSE(secure.ok());
  EXPECT_EQ(secure.error().kind(), ErrorKind::kIsLink) << secure.error().message();
  // Removes the link itself, not the folder it points to.
  RemoveDirectoryW(link.c_str());
}

}  // namespace
}  // namespace korvix::platform
