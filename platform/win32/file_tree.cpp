/*
 * Tests for, removes and compares files and folders by path, without removing anything behind a
 * link. The removal methods first read the attributes of the path and then choose the matching
 * system call; a link is deleted as the entry it is. RemoveTree works depth first and goes on
 * after a failure, so as much as possible is gone when it reports one.
 */
#include "korvix/platform/file_tree.h"

#include <windows.h>

#include <string>
#include <vector>

#include "support/text/text.h"

namespace korvix::platform {
namespace {

std::wstring Wide(const std::string& s) { return text::Utf8ToWide(s); }

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

// Removes a link (reparse point) itself: a folder link with RemoveDirectory, a file link with
// DeleteFile; neither touches the target.
bool RemoveLink(const std::wstring& path, DWORD attrs) {
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(path.c_str()) != 0;
  return DeleteFileW(path.c_str()) != 0;
}

bool RemoveTreeW(const std::wstring& path, int depth) {
  // Bounds the recursion; a tree nested deeper is reported as not removed.
  if (depth > 256) return false;
  DWORD attrs = Attributes(path);
  if (attrs == INVALID_FILE_ATTRIBUTES) return true;
  // Must come before the folder test: a folder link has both bits set, and treating it as a folder
  // would empty its target.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveLink(path, attrs);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    if (attrs & FILE_ATTRIBUTE_READONLY) {
      // DeleteFileW refuses a read-only file.
      SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    }
    return DeleteFileW(path.c_str()) != 0;
  }
  bool ok = true;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                              nullptr, 0);
  if (f != INVALID_HANDLE_VALUE) {
    // The names are gathered and the search closed before anything is deleted, since an open
    // search handle would keep the folder itself from going away.
    std::vector<std::wstring> names;
    do {
      std::wstring n = fd.cFileName;
      if (n != L"." && n != L"..") names.push_back(n);
    } while (FindNextFileW(f, &fd));
    FindClose(f);
    // The call stands before `&& ok`, so the remaining entries are still removed after one has
    // failed.
    for (const std::wstring& n : names) ok = RemoveTreeW(path + L"\\" + n, depth + 1) && ok;
  }
  return RemoveDirectoryW(path.c_str()) != 0 && ok;
}

class Win32FileTree : public FileTree {
 public:
  bool Exists(const std::string& path) const override {
    return Attributes(Wide(path)) != INVALID_FILE_ATTRIBUTES;
  }
  bool RemoveTree(const std::string& path) override { return RemoveTreeW(Wide(path), 0); }
  bool RemoveFile(const std::string& path) override {
    std::wstring w = Wide(path);
    DWORD attrs = Attributes(w);
    // Nothing there counts as removed, whereas RemoveEmptyFolder returns false for a missing path.
    if (attrs == INVALID_FILE_ATTRIBUTES) return true;
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveLink(w, attrs);
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return false;
    return DeleteFileW(w.c_str()) != 0;
  }
  bool RemoveEmptyFolder(const std::string& path) override {
    std::wstring w = Wide(path);
    DWORD attrs = Attributes(w);
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return false;
    return RemoveDirectoryW(w.c_str()) != 0;  // refuses a folder with entries
  }
  // Compares the identity of the opened objects, not the text, so different spellings of one path
  // match. A link at the end of a path is opened itself and so differs from its target.
  bool SamePath(const std::string& a, const std::string& b) const override {
    auto id = [](const std::string& p, BY_HANDLE_FILE_INFORMATION* info) {
      HANDLE h = CreateFileW(Wide(p).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h == INVALID_HANDLE_VALUE) return false;
      bool ok = GetFileInformationByHandle(h, info) != 0;
      CloseHandle(h);
      return ok;
    };
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    // A path that cannot be opened equals nothing, not even itself.
    if (!id(a, &ia) || !id(b, &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
  }
};

}  // namespace

FileTree& SystemFileTree() {
  // Never destroyed, so it stays usable while the process exits.
  static Win32FileTree* tree = new Win32FileTree;
  return *tree;
}

}  // namespace korvix::platform
