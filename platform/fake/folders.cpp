/*
 * Keeps folders and their files in memory behind the plain and the secure folder interfaces.
 * Opening a path gives an OpenedFolder that shares the stored folder, so a change through one
 * handle shows in the others, while a file opened for reading is a copy. Operations ask Check for
 * a scripted failure before they do their work, which lets a test break one named step. Handles
 * hold a plain pointer to FakeFolders and lock its mutex, so it must outlive them.
 */
#include "korvix/platform/fake/folders.h"

#include "platform/common/folder_errors.h"
#include "platform/common/folder_swap.h"

namespace korvix::platform::fake {
namespace {

using FakeFolder = FakeFolders::Folder;
using FakeFile = FakeFolders::File;

Error NotFound(std::string_view name) {
  return Error::New(std::string(name) + ": no such file", ErrorKind::kNotFound);
}

// Unix and Windows forms both count on every platform: "/a", "\a" and "C:\a" pass, "a/b" and "C:"
// do not.
bool IsAbsolute(const std::string& path) {
  return !path.empty() &&
         (path[0] == '/' || path[0] == '\\' || (path.size() > 2 && path[1] == ':'));
}

FileStatus StatusOf(const FakeFile& f) {
  FileStatus s;
  // The link flag is tested first, so a link is reported as one even if it is also marked regular.
  s.type = f.is_link   ? FileStatus::Type::kLink
           : f.regular ? FileStatus::Type::kRegular
                       : FileStatus::Type::kOther;
  s.size = f.content.size();
  s.modified = f.modified;
  return s;
}

class OpenedFile final : public ReadableFile {
 public:
  OpenedFile(FakeFolders* owner, FakeFile file) : owner_(owner), file_(std::move(file)) {}
  // Answers from the snapshot: trust changed after the file was opened does not show here.
  Result<Trust> CheckTrust() override { return file_.trust; }
  Result<FileStatus> Status() override { return StatusOf(file_); }
  Result<std::string> Read(std::size_t limit) override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = owner_->Check("read"); !e.ok()) return e;
    // No position is kept, so a second Read gives the same first bytes again. A longer file is cut
    // at the limit, where ReadFile would refuse it.
    return file_.content.substr(0, limit);
  }

 private:
  FakeFolders* owner_;
  FakeFile file_;  // a snapshot, as an open handle keeps reading the same file
};

// The shared pointer keeps the folder usable after it is renamed or dropped from the map, as an
// open handle would, but path() goes on giving the path it was opened by.
class OpenedFolder final : public SecureFolder {
 public:
  // trust_ reads through the member folder_, which must therefore be declared before it. The value
  // is fixed here, so a later change of the folder's trust shows only in handles opened
  // afterwards.
  OpenedFolder(FakeFolders* owner, std::string path, std::shared_ptr<FakeFolder> folder)
      : owner_(owner), path_(std::move(path)), folder_(std::move(folder)), trust_(folder_->trust) {}

  const std::string& path() const override { return path_; }
  Trust trust() const override { return trust_; }

  Result<FileStatus> Stat(std::string_view name) override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = Start("stat", name); !e.ok()) return e;
    auto it = folder_->files.find(std::string(name));
    if (it == folder_->files.end()) return NotFound(name);
    return StatusOf(it->second);
  }

  Result<std::unique_ptr<ReadableFile>> OpenRead(std::string_view name) override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = Start("open_read", name); !e.ok()) return e;
    auto it = folder_->files.find(std::string(name));
    if (it == folder_->files.end()) return NotFound(name);
    // Only links are refused. An entry that is not a regular file still opens, and its Status says
    // kOther.
    if (it->second.is_link) {
      return Error::New("open " + std::string(name) + ": file is a link", ErrorKind::kIsLink);
    }
    return std::unique_ptr<ReadableFile>(new OpenedFile(owner_, it->second));
  }

  Result<std::string> ReadFile(std::string_view name, std::size_t max_bytes) override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = Start("read", name); !e.ok()) return e;
    auto it = folder_->files.find(std::string(name));
    if (it == folder_->files.end()) return NotFound(name);
    const FakeFile& f = it->second;
    if (f.is_link) {
      return Error::New("open " + std::string(name) + ": file is a link", ErrorKind::kIsLink);
    }
    if (!f.regular) {
      return Error::New("read " + std::string(name) + ": not a regular file",
                        ErrorKind::kInvalidArgument);
    }
    // A file of exactly max_bytes passes; one byte more fails the whole read instead of cutting
    // it.
    if (f.content.size() > max_bytes) {
      return Error::New("read " + std::string(name) + ": file too large",
                        ErrorKind::kInvalidArgument);
    }
    return f.content;
  }

  Error CreateExclusive(std::string_view name, std::string_view data, FileMode) override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = Start("create", name); !e.ok()) return e;
    std::string n(name);
    if (folder_->files.count(n)) {
      return Error::New("create " + n + ": file exists", ErrorKind::kExists);
    }
    // The entry is made before the "write" check, which gives two different failures: one scripted
    // for "create" leaves nothing behind, one for "write" leaves an empty file that makes the next
    // CreateExclusive fail with kExists.
    FakeFile& f = folder_->files[n];
    f.modified = std::chrono::system_clock::now();
    if (Error e = owner_->Check("write"); !e.ok()) return e;  // the empty file stays
    f.content = std::string(data);
    return {};
  }

  Error Replace(std::string_view name, std::string_view data, FileMode) override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = Start("replace_file", name); !e.ok()) return e;
    FakeFile f;
    f.content = std::string(data);
    f.modified = std::chrono::system_clock::now();
    // A new entry takes the place of the old one, so a link is replaced and not followed, and the
    // old trust and kind do not carry over.
    folder_->files[std::string(name)] = std::move(f);
    return {};
  }

  Error RenameNoReplace(std::string_view from, std::string_view to) override {
    return RenameIn(from, to, false);
  }

  Error Rename(std::string_view from, std::string_view to) override {
    return RenameIn(from, to, true);
  }

  Error Append(std::string_view name, std::string_view data, FileMode) override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = Start("append", name); !e.ok()) return e;
    // The lookup adds an empty entry when the name is missing, so appending also creates files.
    FakeFile& f = folder_->files[std::string(name)];
    if (f.is_link) {
      return Error::New("open " + std::string(name) + ": file is a link", ErrorKind::kIsLink);
    }
    if (!f.regular) {
      return Error::New("append " + std::string(name) + ": not a regular file",
                        ErrorKind::kInvalidArgument);
    }
    f.content.append(data);
    f.modified = std::chrono::system_clock::now();
    return {};
  }

  Error Remove(std::string_view name) override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    if (Error e = Start("remove", name); !e.ok()) return e;
    if (folder_->files.erase(std::string(name)) == 0) return NotFound(name);
    return {};
  }

  Result<std::vector<std::string>> List() override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    // There is no name to check, so this asks Check directly instead of going through Start.
    if (Error e = owner_->Check("list"); !e.ok()) return e;
    std::vector<std::string> names;
    for (const auto& [name, file] : folder_->files) names.push_back(name);
    return names;
  }

  Error Sync() override {
    std::lock_guard<std::mutex> lock(owner_->mu());
    return owner_->Check("sync");
  }

 private:
  // A scripted failure, else the name check every real backend makes first.
  Error Start(const char* operation, std::string_view name) {
    // The scripted failure comes first, so a call with a bad name uses it up as well.
    if (Error e = owner_->Check(operation); !e.ok()) return e;
    if (!IsPlainFileName(name)) return BadFileName(operation, name);
    return {};
  }

  Error RenameIn(std::string_view from, std::string_view to, bool replace) {
    std::lock_guard<std::mutex> lock(owner_->mu());
    // Both kinds of rename answer to the scripted name "rename". Only the first name goes through
    // Start, so that one call looks for a scripted failure once.
    if (Error e = Start("rename", from); !e.ok()) return e;
    if (!IsPlainFileName(to)) return BadFileName("rename", to);
    auto it = folder_->files.find(std::string(from));
    if (it == folder_->files.end()) return NotFound(from);
    // Without replace, renaming a file to its own name also ends here with kExists.
    if (!replace && folder_->files.count(std::string(to))) {
      return Error::New("rename " + std::string(from) + ": file exists", ErrorKind::kExists);
    }
    // Taken out and erased before it is stored again: when both names are equal, storing first and
    // erasing afterwards would lose the file.
    FakeFile moved = std::move(it->second);
    folder_->files.erase(it);
    folder_->files[std::string(to)] = std::move(moved);
    return {};
  }

  FakeFolders* owner_;
  std::string path_;
  std::shared_ptr<FakeFolder> folder_;
  Trust trust_;
};

}  // namespace

void FakeFolders::FailNext(const std::string& operation, Error error) {
  std::lock_guard<std::mutex> lock(mu_);
  // One failure is held for an operation; a second call before it is used replaces the first.
  fail_next_[operation] = std::move(error);
}

// Takes no lock, because its callers already hold mu_ and locking it twice would hang. A failure
// found is removed, so the next call of the same operation goes through.
Error FakeFolders::Check(const std::string& operation) {
  auto it = fail_next_.find(operation);
  if (it == fail_next_.end()) return {};
  Error e = it->second;
  fail_next_.erase(it);
  return e;
}

// Makes the folder when it is missing. The reference stays valid as long as the map or an open
// handle shares the folder.
FakeFolders::Folder& FakeFolders::folder(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& f = folders_[path];
  if (!f) f = std::make_shared<Folder>();
  return *f;
}

bool FakeFolders::Exists(const std::string& path) const { return folders_.count(path) != 0; }

// A missing folder is an error here, while OpenSecure creates it. Paths are map keys compared as
// written, so "/a" and "/a/" are two folders.
Result<std::unique_ptr<platform::Folder>> FakeFolders::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("open"); !e.ok()) return e;
  auto it = folders_.find(path);
  if (it == folders_.end()) return NotFound(path);
  if (it->second->is_link) return Error::New(path + ": is a link", ErrorKind::kIsLink);
  return std::unique_ptr<platform::Folder>(new OpenedFolder(this, path, it->second));
}

Error FakeFolders::MakeFolders(const std::string& path, FileMode) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("mkdir"); !e.ok()) return e;
  // Only the named path is added, not its parents, and an existing folder keeps its files.
  auto& f = folders_[path];
  if (!f) f = std::make_shared<Folder>();
  return {};
}

Error FakeFolders::RemoveFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("remove_file"); !e.ok()) return e;
  // Splits at the last slash of either kind: "/data/log.txt" gives the folder "/data" and the file
  // "log.txt". Without a slash the folder is the empty path.
  const std::size_t cut = path.find_last_of("/\\");
  const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  auto it = folders_.find(dir);
  // The erase is part of the test, so a missing folder and a missing file both end in kNotFound.
  if (it == folders_.end() || it->second->files.erase(name) == 0) return NotFound(path);
  return {};
}

Result<std::unique_ptr<SecureFolder>> FakeFolders::OpenSecure(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("open"); !e.ok()) return e;
  if (!IsAbsolute(path)) return Error::New("relative path", ErrorKind::kInvalidArgument);
  auto& f = folders_[path];
  if (!f) f = std::make_shared<Folder>();
  if (f->is_link) return Error::New(path + ": is a link", ErrorKind::kIsLink);
  return std::unique_ptr<SecureFolder>(new OpenedFolder(this, path, f));
}

Error FakeFolders::ReplaceSecure(const std::string& path, const std::string& aside_path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("replace"); !e.ok()) return e;
  // Checked before anything changes, so a taken aside path leaves the old folder in place.
  if (folders_.count(aside_path)) return Error::New("aside exists", ErrorKind::kExists);
  // With no old folder there is nothing to set aside: an empty one is made and aside_path stays
  // unused.
  if (!folders_.count(path)) {
    folders_[path] = std::make_shared<Folder>();
    return {};
  }
  const std::string fresh = path + ".new";
  folders_[fresh] = std::make_shared<Folder>();
  FolderSwapSteps steps;
  // Runs while mu_ is held, so it works on folders_ and Check directly; a public method that locks
  // would hang.
  steps.rename_no_replace = [this, &path, &fresh](const std::string& from, const std::string& to,
                                                  const std::string& context) {
    // Names the step by where the rename starts: the old folder moving away, the fresh one moving
    // in, or else the old one coming back. A test can so fail the second step and then the way
    // back on its own.
    const char* step = from == path    ? "replace_aside"
                       : from == fresh ? "replace_fresh"
                                       : "replace_back";
    if (Error e = Check(step); !e.ok()) return Error::Wrap(context, e);
    if (folders_.count(to)) return Error::New(context + ": file exists", ErrorKind::kExists);
    // Only the pointer changes its key, so handles opened on the old folder still see its files
    // under the new path.
    folders_[to] = folders_[from];
    folders_.erase(from);
    return Error();
  };
  steps.remove_fresh = [this](const std::string& dir) { folders_.erase(dir); };
  return SwapInFreshFolder(path, aside_path, fresh, steps);
}

}  // namespace korvix::platform::fake
