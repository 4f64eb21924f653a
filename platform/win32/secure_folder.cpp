// The journal folder on Windows: created with a descriptor that leaves it to SYSTEM and the
// Administrators group, opened without following a reparse point, and every file in it opened
// relative to the folder's handle (NtCreateFile with a root directory), so that no link or
// rename of a parent can lead elsewhere.
#include "korvix/platform/secure_folder.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>
// clang-format on

#include <cstring>
#include <random>

#include "iphlp.h"
#include "platform/common/folder_swap.h"

namespace korvix::platform {
namespace {

using namespace win32;

// Owner and group are Administrators. P keeps entries of the parent folder from being inherited,
// and the two entries give full access to SYSTEM and Administrators, with OICI passing them on to
// files and folders created inside. TrustOf accepts just this kind of list, so the two have to
// change together.
constexpr const wchar_t* kSddl = L"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Owns the descriptor built from kSddl. A failed build shows as a null get(), with the reason in
// error(), so callers test get() first. The object must stay alive until the create call that uses
// its pointer has returned.
class Descriptor {
 public:
  Descriptor() {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kSddl, SDDL_REVISION_1, &sd_,
                                                                nullptr)) {
      error_ = ::GetLastError();
      sd_ = nullptr;
    }
  }
  ~Descriptor() {
    if (sd_) ::LocalFree(sd_);
  }
  PSECURITY_DESCRIPTOR get() const { return sd_; }
  DWORD error() const { return error_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  DWORD error_ = 0;
};

// Turns a native status into a Win32 code, so that errors of the Nt calls look like those of the
// other calls.
Error NtError(const std::string& context, NTSTATUS status) {
  return Win32Error(context, ::RtlNtStatusToDosError(status));
}

// False as well for a null or malformed SID and when the two reference SIDs cannot be built, so a
// failure here counts as not privileged.
bool IsPrivileged(PSID sid) {
  BYTE admins[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
  DWORD na = sizeof admins, ns = sizeof system;
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &na) ||
      !::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &ns)) {
    return false;
  }
  // EqualSid needs valid SIDs, which is why the null and validity tests come first.
  return sid && ::IsValidSid(sid) && (::EqualSid(sid, admins) || ::EqualSid(sid, system));
}

// The owner must be Administrators or SYSTEM; the DACL must be present, non-empty and hold only
// access-allowed entries for those two (masks and inheritance are not examined).
Result<Trust> TrustOf(HANDLE h) {
  // The owner and the DACL point into sd, so they can be used only until it is freed at the end.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc =
      ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return Win32Error("read security descriptor", rc);
  Trust t = Trust::kTrusted;
  // The owner comes first because an owner can rewrite the DACL, whatever it says now.
  if (!IsPrivileged(owner)) {
    t = Trust::kOwnerNotPrivileged;
  } else if (!dacl || dacl->AceCount == 0) {
    // A missing DACL lets everyone in and an empty one lets no one in; both end up here.
    t = Trust::kUntrustedAcl;
  } else {
    for (DWORD i = 0; i < dacl->AceCount && t == Trust::kTrusted; ++i) {
      void* ace = nullptr;
      if (!::GetAce(dacl, i, &ace)) {
        t = Trust::kUntrustedAcl;
        break;
      }
      auto* header = static_cast<ACE_HEADER*>(ace);
      // Other entry types may be laid out differently, so the cast to ACCESS_ALLOWED_ACE below
      // holds only after this test.
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
        t = Trust::kUntrustedAcl;
        break;
      }
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      // The SID is stored in place, beginning at SidStart. The first entry for anyone else ends
      // the loop.
      if (!IsPrivileged(reinterpret_cast<PSID>(&allowed->SidStart))) t = Trust::kUntrustedAcl;
    }
  }
  ::LocalFree(sd);
  return t;
}

// Takes 100 ns ticks since 1601: 116444736010000000 is 10000000 ticks past the delta, which is one
// second after 1970.
std::chrono::system_clock::time_point FromFileTime(LARGE_INTEGER t) {
  constexpr int64_t kEpochDelta = 116444736000000000LL;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds((t.QuadPart - kEpochDelta) * 100)));
}

// Asks the open handle and not a path, so the answer is about the very object that was opened. A
// reparse point opened through OpenIn is described as itself and comes out as not regular.
Result<FileStatus> StatusOf(HANDLE h) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    return Win32Error("stat", ::GetLastError());
  }
  FileStatus s;
  s.regular = !(basic.FileAttributes &
                (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
  s.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  s.modified = FromFileTime(basic.LastWriteTime);
  return s;
}

// A plain name in the folder: no separators, streams, or parent steps.
Error CheckName(const std::string& name) {
  // "." and ".." are compared whole, so "a..b" passes, while "..\x" fails on the separator and
  // "x:y" on the colon.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("\\/:*?\"<>|") != std::string::npos) {
    return Error::New("invalid file name in secure folder", ErrorKind::kInvalidArgument);
  }
  return {};
}

// Opens `name` relative to the folder handle, never following a reparse point.
Result<HANDLE> OpenIn(HANDLE dir, const std::string& name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, PSECURITY_DESCRIPTOR sd = nullptr) {
  // Checked here so that each operation that opens a file by name gets the test without repeating
  // it.
  if (Error e = CheckName(name); !e.ok()) return e;
  std::wstring wname = Widen(name);
  UNICODE_STRING us;
  // Only borrows the characters of wname, which must stay alive until NtCreateFile has returned.
  us.Buffer = wname.data();
  // Counted in bytes without a terminator: a name of 6 characters gives 12.
  us.Length = static_cast<USHORT>(wname.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  // With dir as the root, the name is looked up in the folder behind the handle, wherever that
  // folder's path leads by now. The descriptor matters only when the call creates the file.
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, sd);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  // SYNCHRONIZE and the synchronous option belong together and let ReadFile and WriteFile run
  // without an OVERLAPPED. FILE_NON_DIRECTORY_FILE makes the name of a subfolder fail.
  NTSTATUS st = ::NtCreateFile(
      &h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  // Errors and warnings are negative; success and informational codes are not.
  if (st < 0) return NtError(name, st);
  return h;
}

// Owns the handle and closes it at the end. The trust check, the status and the reads all go
// through it, so they concern the same file even if its name has since been given to another.
class Win32SecureFile final : public SecureFile {
 public:
  explicit Win32SecureFile(HANDLE h) : h_(h) {}
  ~Win32SecureFile() override { ::CloseHandle(h_); }
  Result<Trust> CheckTrust() override { return TrustOf(h_); }
  Result<FileStatus> Status() override { return StatusOf(h_); }
  // Reads on from the handle's current position, so a second call returns what follows the first.
  // Reaching the limit is no error: a result of exactly limit bytes may be only part of the file.
  Result<std::string> Read(size_t limit) override {
    std::string out;
    char buf[4096];
    while (out.size() < limit) {
      // With a limit of 5000, a long file is read as 4096 bytes and then 904.
      DWORD want = static_cast<DWORD>(std::min(sizeof buf, limit - out.size()));
      DWORD got = 0;
      if (!::ReadFile(h_, buf, want, &got, nullptr)) return Win32Error("read", ::GetLastError());
      if (got == 0) break;
      out.append(buf, got);
    }
    return out;
  }

 private:
  HANDLE h_;
};

// Holds the folder's handle for its whole life, and its file operations start from that handle
// instead of the path. The trust value is the one found at opening and is not refreshed.
class Win32SecureFolder final : public SecureFolder {
 public:
  Win32SecureFolder(HANDLE h, Trust trust) : h_(h), trust_(trust) {}
  ~Win32SecureFolder() override { ::CloseHandle(h_); }
  Trust trust() const override { return trust_; }

  Result<FileStatus> Stat(const std::string& name) override {
    // Asks for attributes alone and shares everything, so that it gets in the way of other users
    // of the file as little as possible.
    auto h = OpenIn(h_, name, FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN);
    if (!h.ok()) return h.error();
    auto s = StatusOf(*h);
    ::CloseHandle(*h);
    return s;
  }

  // READ_CONTROL is there for CheckTrust, which reads the owner and DACL through this handle.
  // Writing is not shared, so the open fails while another handle has the file open for writing.
  Result<std::unique_ptr<SecureFile>> OpenRead(const std::string& name) override {
    // Sharing delete, so that the record can be removed while it is still open.
    auto h = OpenIn(h_, name, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    FILE_OPEN);
    if (!h.ok()) return h.error();
    // OpenIn does not fail on a reparse point but opens the point itself, which is why the
    // attribute is looked at here.
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(*h, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ::CloseHandle(*h);
      return Error::New("open " + name + ": is a reparse point", ErrorKind::kIsLink);
    }
    return std::unique_ptr<SecureFile>(new Win32SecureFile(*h));
  }

  Error CreateNew(const std::string& name, const std::string& content) override {
    Descriptor sd;
    if (!sd.get()) return Win32Error("build security descriptor", sd.error());
    // FILE_CREATE fails if the name exists, so an existing file is not overwritten. Sharing
    // nothing keeps others from opening the file before the content is flushed and the handle
    // closed.
    auto h = OpenIn(h_, name, GENERIC_READ | GENERIC_WRITE, 0, FILE_CREATE, sd.get());
    if (!h.ok()) return Error::Wrap("create " + name, h.error());
    DWORD written = 0;
    Error e;
    if (!::WriteFile(*h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
        written != content.size()) {
      e = Win32Error("write " + name, ::GetLastError());
    } else if (!::FlushFileBuffers(*h)) {
      e = Win32Error("flush " + name, ::GetLastError());
    }
    ::CloseHandle(*h);
    return e;
  }

  Error RenameNoReplace(const std::string& from, const std::string& to) override {
    // Only the source name passes through OpenIn, so the target has to be checked here.
    if (Error e = CheckName(to); !e.ok()) return e;
    auto h = OpenIn(h_, from, DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN);
    if (!h.ok()) return h.error();
    std::wstring wto = Widen(to);
    // The structure already has room for the start of the name, so adding the full name length
    // leaves some bytes to spare.
    std::vector<char> buf(sizeof(FILE_RENAME_INFO) + wto.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    // An existing target makes the call fail and leaves both files as they were.
    info->ReplaceIfExists = FALSE;
    // Makes the target name relative to this same folder, so the file cannot leave it.
    info->RootDirectory = h_;
    info->FileNameLength = static_cast<DWORD>(wto.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, wto.data(), info->FileNameLength);
    // The native call takes the name relative to RootDirectory as it is; the Win32 wrapper
    // may turn it into a path relative to the current folder first.
    IO_STATUS_BLOCK io{};
    NTSTATUS st = ::NtSetInformationFile(*h, &io, info, static_cast<ULONG>(buf.size()),
                                         FileRenameInformation);
    Error e;
    if (st < 0) e = NtError("rename " + from, st);
    ::CloseHandle(*h);
    return e;
  }

  // A reparse point is removed itself and its target left alone, because OpenIn does not follow
  // it.
  Error Remove(const std::string& name) override {
    auto h =
        OpenIn(h_, name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN);
    if (!h.ok()) return h.error();
    FILE_DISPOSITION_INFO d{};
    // This only marks the file; it goes no earlier than the closing of the handle below.
    d.DeleteFile = TRUE;
    Error e;
    if (!::SetFileInformationByHandle(*h, FileDispositionInfo, &d, sizeof d)) {
      e = Win32Error("remove " + name, ::GetLastError());
    }
    ::CloseHandle(*h);
    return e;
  }

  // Windows has no flush of a folder's entries; NTFS journals them.
  Error Sync() override { return {}; }

  Result<std::vector<std::string>> List() override {
    std::vector<std::string> names;
    std::vector<char> buf(64 * 1024);
    // The handle remembers how far it has been listed. The restart class begins again from the
    // first entry; without it, a second List would carry on where the first ended.
    FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
    while (true) {
      if (!::GetFileInformationByHandleEx(h_, cls, buf.data(), static_cast<DWORD>(buf.size()))) {
        DWORD e = ::GetLastError();
        // The normal end of the listing; other errors drop the names gathered so far.
        if (e == ERROR_NO_MORE_FILES) break;
        return Win32Error("list folder", e);
      }
      cls = FileIdBothDirectoryInfo;
      std::size_t at = 0;
      while (true) {
        const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf.data() + at);
        // The name has no terminator and its length is in bytes, so 12 bytes make 6 characters.
        std::wstring wname(info->FileName, info->FileNameLength / sizeof(wchar_t));
        std::string name = Narrow(wname);
        // Subfolders are listed along with files; only the two dot entries are left out.
        if (name != "." && name != "..") names.push_back(std::move(name));
        // Entries are chained by byte offsets from one to the next, and 0 marks the last in this
        // buffer.
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
    }
    return names;
  }

 private:
  HANDLE h_;
  Trust trust_;
};

// Accepts a drive with a separator, such as "C:\x", or two leading separators. "C:x" and "\x" are
// refused, as they depend on the current folder or drive.
bool IsAbsolute(const std::string& p) {
  if (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) return true;
  return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
         (p[2] == '\\' || p[2] == '/');
}

// For "C:\a\b" the loop starts behind "C:\" and makes "C:\a", and the last call makes "C:\a\b".
// Failures for parents are ignored: one that exists fails as a matter of course, and one that is
// really missing makes the last call fail.
Error MakeFolder(const std::string& path, PSECURITY_DESCRIPTOR sd) {
  // Missing parents get the default descriptor; only the folder itself needs ours.
  for (size_t at = 3; at < path.size(); ++at) {
    if (path[at] != '\\' && path[at] != '/') continue;
    ::CreateDirectoryW(Widen(path.substr(0, at)).c_str(), nullptr);
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  if (!::CreateDirectoryW(Widen(path).c_str(), &sa)) {
    DWORD e = ::GetLastError();
    // An existing folder keeps the descriptor it has, which is why Open examines it afterwards.
    if (e != ERROR_ALREADY_EXISTS) return Win32Error("create folder " + path, e);
  }
  return {};
}

// On success the caller owns the handle. Backup semantics are needed to open a folder at all, and
// leaving out delete sharing keeps the folder from being renamed or removed while the handle is
// open.
Result<HANDLE> OpenFolder(const std::string& path) {
  HANDLE h =
      ::CreateFileW(Widen(path).c_str(),
                    READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Win32Error("open " + path, ::GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    DWORD e = ::GetLastError();
    ::CloseHandle(h);
    return Win32Error("read attributes " + path, e);
  }
  // Tested before the folder attribute, since a junction carries both and would otherwise pass as
  // a folder.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    ::CloseHandle(h);
    return Error::New(path + " is a reparse point", ErrorKind::kIsLink);
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    return Error::New(path + " is not a folder");
  }
  return h;
}

// Stops at three characters, so that "C:\" keeps its separator, while "C:\a\\" becomes "C:\a".
std::string Trimmed(std::string p) {
  while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  return p;
}

class Win32SecureFolders final : public SecureFolders {
 public:
  // Creates the folder if needed, opens it and only then judges it, so that the verdict belongs to
  // the handle that is kept. A folder that fails the check is still returned, and the caller has
  // to look at trust() before relying on it.
  Result<std::unique_ptr<SecureFolder>> Open(const std::string& raw) override {
    if (!IsAbsolute(raw)) {
      return Error::New("folder path must be absolute", ErrorKind::kInvalidArgument);
    }
    std::string path = Trimmed(raw);
    Descriptor sd;
    if (!sd.get()) return Win32Error("build security descriptor", sd.error());
    if (Error e = MakeFolder(path, sd.get()); !e.ok()) return e;
    auto h = OpenFolder(path);
    if (!h.ok()) return h.error();
    auto trust = TrustOf(*h);
    if (!trust.ok()) {
      ::CloseHandle(*h);
      return trust.error();
    }
    // From here on the folder object owns the handle.
    return std::unique_ptr<SecureFolder>(new Win32SecureFolder(*h, *trust));
  }

  // Makes a fresh folder beside the old one and checks it before the old one is touched.
  // SwapInFreshFolder then does the exchange with the two steps given to it.
  Error Replace(const std::string& raw, const std::string& aside_raw) override {
    std::string path = Trimmed(raw), aside = Trimmed(aside_raw);
    Descriptor sd;
    if (!sd.get()) return Win32Error("build security descriptor", sd.error());
    // ".new-" and eight hexadecimal digits take 13 characters and a terminator.
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".new-%08x",
                  static_cast<unsigned>(std::random_device{}()));
    // Built from the path itself, so the new folder has the same parent and can be renamed into
    // place.
    std::string fresh = path + suffix;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    // Unlike in MakeFolder, a name that already exists is an error here, because that folder would
    // not have been created with our descriptor.
    if (!::CreateDirectoryW(Widen(fresh).c_str(), &sa)) {
      return Win32Error("create folder " + fresh, ::GetLastError());
    }
    auto h = OpenFolder(fresh);
    Result<Trust> trust = h.ok() ? TrustOf(*h) : Result<Trust>(h.error());
    // Closed before the swap: OpenFolder does not share delete, so an open handle would make the
    // rename fail.
    if (h.ok()) ::CloseHandle(*h);
    if (!trust.ok() || *trust != Trust::kTrusted) {
      ::RemoveDirectoryW(Widen(fresh).c_str());
      return trust.ok() ? Error::New("fresh folder is not trusted") : trust.error();
    }
    FolderSwapSteps steps;
    steps.rename_no_replace = [](const std::string& from, const std::string& to,
                                 const std::string& context) {
      // Without flags the move neither replaces an existing target nor falls back to copying.
      if (!::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0)) {
        return Win32Error(context, ::GetLastError());
      }
      return Error();
    };
    // RemoveDirectoryW takes only an empty folder, so this cannot delete any content.
    steps.remove_fresh = [](const std::string& dir) { ::RemoveDirectoryW(Widen(dir).c_str()); };
    return SwapInFreshFolder(path, aside, fresh, steps);
  }
};

}  // namespace

SecureFolders& SystemSecureFolders() {
  static Win32SecureFolders* folders = new Win32SecureFolders();  // never destroyed
  return *folders;
}

}  // namespace korvix::platform
