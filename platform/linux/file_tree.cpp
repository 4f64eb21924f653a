/*
 * Removes files and whole folder trees without following links at the names it deletes, and
 * compares paths by identity. RemoveTree opens the top folder, lets EmptyFolder clear it through
 * descriptors, and then removes the folder itself by path.
 */
#include "korvix/platform/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace korvix::platform {
namespace {

// Removes everything inside the open folder `dir`; links and files are unlinked, folders are
// opened with O_NOFOLLOW relative to their parent and emptied first.
bool EmptyFolder(int dir, int depth) {
  // The top folder has depth 0. Deeper nesting than 256 fails, which bounds both the recursion and
  // the descriptors held open.
  if (depth > 256) return false;
  // closedir closes the descriptor it was given, so it gets a copy and `dir` stays usable for the
  // calls below.
  int copy = ::dup(dir);
  if (copy < 0) return false;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return false;
  }
  // The names are gathered before anything is removed, so that deletions cannot disturb the
  // reading of the folder.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(d);
  bool ok = true;
  for (const std::string& name : names) {
    struct stat st;
    // An entry that can no longer be examined is skipped without counting as a failure here.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        ok = false;
        continue;
      }
      // The call stands before `&& ok` so that it still runs after an earlier failure.
      ok = EmptyFolder(sub, depth + 1) && ok;
      ::close(sub);
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    } else if (::unlinkat(dir, name.c_str(), 0) != 0) {
      ok = false;
    }
  }
  return ok;
}

class LinuxFileTree : public FileTree {
 public:
  bool Exists(const std::string& path) const override {
    struct stat st;
    // lstat makes a dangling link count as existing.
    return ::lstat(path.c_str(), &st) == 0;
  }

  bool RemoveTree(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return true;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;  // a link at the top, too
    int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    bool ok = EmptyFolder(dir, 0);
    ::close(dir);
    // rmdir is tried even after a failure inside, but success needs both results.
    return ::rmdir(path.c_str()) == 0 && ok;
  }

  bool RemoveFile(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
  }

  bool RemoveEmptyFolder(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return ::rmdir(path.c_str()) == 0;  // refuses a folder with entries
  }

  bool SamePath(const std::string& a, const std::string& b) const override {
    struct stat sa, sb;
    if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
    // Device and inode together identify a file, so two hard links to it are the same path; a link
    // differs from its target.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
};

}  // namespace

FileTree& SystemFileTree() {
  static LinuxFileTree* tree = new LinuxFileTree;
  return *tree;
}

}  // namespace korvix::platform
