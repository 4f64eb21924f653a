// Folders on Windows: folder handles opened with FILE_FLAG_OPEN_REPARSE_POINT and a reparse
// check, files opened relative to the folder handle with NtCreateFile (FILE_OPEN_REPARSE_POINT),
// and renames relative to the folder handle with NtSetInformationFile(FileRenameInformation), so
// that no link or rename of a parent can lead elsewhere. A secure folder is created with a
// descriptor that leaves it to SYSTEM and the Administrators group, and so is every file made in
// it.
#include "korvix/platform/folder.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>
// clang-format on

#include <atomic>
#include <cctype>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "korvix/platform/host_paths.h"
#include "korvix/platform/known_folders.h"
#include "platform/common/folder_errors.h"
#include "platform/common/folder_swap.h"
#include "support/text/text.h"

#ifndef STATUS_OBJECT_NAME_COLLISION
// Replace needs this status to tell a temporary name that is already taken from a real failure.
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#endif

namespace korvix::platform {
namespace {

// The disposition decides what the name's presence means: kFileOpen fails when it is missing,
// kFileCreate fails when it exists, and kFileOpenIf opens it or creates it.
constexpr ULONG kFileOpen = 0x00000001;    // FILE_OPEN
constexpr ULONG kFileCreate = 0x00000002;  // FILE_CREATE
constexpr ULONG kFileOpenIf = 0x00000003;  // FILE_OPEN_IF
constexpr ULONG kSyncIo = 0x00000020;      // FILE_SYNCHRONOUS_IO_NONALERT
// Makes the open fail when the name is a folder.
constexpr ULONG kNonDirectory = 0x00000040;
// Opens a link itself instead of its target; OpenRelative adds it to every open.
constexpr ULONG kOpenReparsePoint = 0x00200000;

// Owner and group are Administrators. `P` keeps entries of the parent folder from being inherited,
// and the two entries give full access to SYSTEM and Administrators, passed on to files and
// folders below.
constexpr const wchar_t* kSddl = L"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Sorts Win32 codes into the portable kinds that callers can branch on. A file held open by
// someone else counts as kPermission; a code not listed becomes kOther, and SysError still keeps
// its number.
ErrorKind KindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_FOUND:
      return ErrorKind::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_OBJECT_ALREADY_EXISTS:
      return ErrorKind::kExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return ErrorKind::kPermission;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return ErrorKind::kIsLink;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER:
      return ErrorKind::kInvalidArgument;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_DISK_FULL:
      return ErrorKind::kExhausted;
    default:
      return ErrorKind::kOther;
  }
}

// Gives the system's text for a code, or `system error N` when there is none. FormatMessageW
// allocates the buffer, which must go back through LocalFree.
std::string SystemText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) text = text::WideToUtf8(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  // System messages end in a full stop and a line break; `Access is denied.` plus CR LF becomes
  // `Access is denied`, which fits inside a longer message.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

// The code comes in as an argument, so callers fetch it right after the failed call, before any
// other call can change it. An empty path leaves just the operation as context.
Error SysError(std::string_view op, std::string_view path, DWORD code) {
  std::string context(op);
  if (!path.empty()) {
    context += ' ';
    context += path;
  }
  return Error::System(context, static_cast<int>(code), SystemText(code), KindOf(code));
}

// Native calls return an NTSTATUS and do not set the last error. It is translated first, so that a
// name collision, for example, becomes ERROR_ALREADY_EXISTS and thus kExists.
Error NtError(std::string_view op, std::string_view path, NTSTATUS status) {
  return SysError(op, path, RtlNtStatusToDosError(status));
}

// Owns one handle and closes it on every way out. It cannot be copied, as two owners would close
// the same handle twice; release() passes the ownership on.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  // Both values mean no handle: CreateFileW fails with INVALID_HANDLE_VALUE, while the handles for
  // native opens start as null.
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

// The administrators-only descriptor.
class Descriptor {
 public:
  // A constructor cannot return an error, so a failure leaves get() null and the code in error_.
  // Users must check get() before they pass it on, because a null descriptor means default rights.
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
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  PSECURITY_DESCRIPTOR get() const { return sd_; }
  Error error() const { return SysError("build security descriptor", "", error_); }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  DWORD error_ = 0;
};

// True for the SIDs of the Administrators group and of SYSTEM. They are built from their
// well-known types, not from names, which differ between Windows languages. A null or malformed
// SID, or a failure to build the two, gives false.
bool IsPrivileged(PSID sid) {
  BYTE admins[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
  DWORD na = sizeof admins, ns = sizeof system;
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &na) ||
      !::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &ns)) {
    return false;
  }
  return sid && ::IsValidSid(sid) && (::EqualSid(sid, admins) || ::EqualSid(sid, system));
}

// The owner must be Administrators or SYSTEM; the DACL must be present, non-empty and hold only
// access-allowed entries for those two (masks and inheritance are not examined).
Result<Trust> TrustOf(HANDLE h, std::string_view path) {
  // Owner and DACL point into `sd`, so only `sd` is freed, and not before the last look at them.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc =
      ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return SysError("read security descriptor of", path, rc);
  Trust t = Trust::kTrusted;
  if (!IsPrivileged(owner)) {
    t = Trust::kOwnerNotPrivileged;
  } else if (!dacl || dacl->AceCount == 0) {
    // A missing DACL gives everyone full access; an empty one gives access to nobody. Neither is
    // what a secure folder is made with.
    t = Trust::kUntrustedAcl;
  } else {
    for (DWORD i = 0; i < dacl->AceCount && t == Trust::kTrusted; ++i) {
      void* ace = nullptr;
      if (!::GetAce(dacl, i, &ace)) {
        t = Trust::kUntrustedAcl;
        break;
      }
      auto* header = static_cast<ACE_HEADER*>(ace);
      // The type is checked before the cast, since other entry types may place the SID elsewhere.
      // A deny entry also ends up here and makes the list untrusted.
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
        t = Trust::kUntrustedAcl;
        break;
      }
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      if (!IsPrivileged(reinterpret_cast<PSID>(&allowed->SidStart))) t = Trust::kUntrustedAcl;
    }
  }
  ::LocalFree(sd);
  return t;
}

// Reads type, size and last write time from the open handle, so they describe the very object that
// was opened. Anything that is not a link, folder or plain disk file keeps the default type of
// FileStatus.
Result<FileStatus> StatusOf(HANDLE h, std::string_view path) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof(standard))) {
    return SysError("stat", path, GetLastError());
  }
  FileStatus s;
  // Tested first, because a link to a folder also carries the directory bit.
  if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    s.type = FileStatus::Type::kLink;
  } else if (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    s.type = FileStatus::Type::kDirectory;
  } else if (!(basic.FileAttributes & FILE_ATTRIBUTE_DEVICE) && GetFileType(h) == FILE_TYPE_DISK) {
    s.type = FileStatus::Type::kRegular;
  }
  s.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  // FILETIME counts 100 ns units since 1601-01-01.
  constexpr long long kEpochDiff = 116444736000000000LL;
  // A raw time of 116444736010000000 leaves 10000000 ticks of 100 ns, one second after 1970-01-01.
  // Earlier times give negative ticks.
  long long ticks = basic.LastWriteTime.QuadPart - kEpochDiff;
  s.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<long long, std::ratio<1, 10000000>>(ticks)));
  return s;
}

// Opens `name` relative to the folder handle, never following a reparse point at the name.
// `sd` is the descriptor a file created by the open gets.
NTSTATUS OpenRelative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, HANDLE* out,
                      PSECURITY_DESCRIPTOR sd = nullptr) {
  UNICODE_STRING us;
  // The string is only read, so casting const away is harmless, but it must live until the call
  // returns. Lengths are in bytes without a terminating null: `a.txt` gives 10.
  us.Buffer = const_cast<PWSTR>(name.c_str());
  us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  // With `dir` as the root the name is looked up inside the open folder, whatever its path has
  // come to mean since.
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, sd);
  IO_STATUS_BLOCK iosb;
  // kSyncIo requires SYNCHRONIZE access; together they make later reads and writes on the handle
  // block and keep a file position.
  return NtCreateFile(out, access | SYNCHRONIZE, &oa, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                      disposition, options | kSyncIo | kOpenReparsePoint, nullptr, 0);
}

Error WriteAll(HANDLE h, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB; 2.5 GiB
    // takes three writes. The loop moves on by what was really written.
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr)) {
      return SysError("write", path, GetLastError());
    }
    data.remove_prefix(written);
  }
  return {};
}

// Returns only after the data has been flushed. Replace relies on this order: the content is on
// its way to the disk before the new name points at it.
Error WriteAndFlush(HANDLE h, std::string_view data, std::string_view path) {
  if (Error e = WriteAll(h, data, path); !e.ok()) return e;
  if (!FlushFileBuffers(h)) return SysError("sync", path, GetLastError());
  return {};
}

// Reads an open handle that must be a plain disk file (no reparse point) of at most max_bytes.
Result<std::string> ReadOpen(HANDLE h, std::size_t max_bytes, std::string_view path) {
  if (GetFileType(h) != FILE_TYPE_DISK) {
    return FolderError("read", path, "not a regular file", ErrorKind::kInvalidArgument);
  }
  // The handle was opened without following links, so a link shows up here as itself and can be
  // refused before a byte is read.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof(tag))) {
    return SysError("stat", path, GetLastError());
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return FolderError("open", path, "file is a link", ErrorKind::kIsLink);
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return FolderError("read", path, "not a regular file", ErrorKind::kInvalidArgument);
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return SysError("stat", path, GetLastError());
  // Refuses a large file before reading it.
  if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
    return FolderError("read", path, "file too large", ErrorKind::kInvalidArgument);
  }
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof(buf), &n, nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      return SysError("read", path, code);
    }
    if (n == 0) break;
    // Checked again while reading, because ReadFile lets others write and the file can grow after
    // its size was taken.
    if (out.size() + n > max_bytes) {
      return FolderError("read", path, "file too large", ErrorKind::kInvalidArgument);
    }
    out.append(buf, n);
  }
  return out;
}

// Renames the open file to `to` in the folder `dir`. The native call takes the name relative to
// RootDirectory as it is; the Win32 wrapper may turn it into a path relative to the current
// folder first.
NTSTATUS RenameRelative(HANDLE file, HANDLE dir, const std::wstring& to, bool replace) {
  // The length field counts bytes and no terminating null. The structure already has room for one
  // character, so the buffer is slightly larger than needed, never smaller.
  std::size_t bytes = to.size() * sizeof(wchar_t);
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFORMATION) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
  // Without replacement, an existing target makes the call fail with a name collision.
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = dir;
  info->FileNameLength = static_cast<ULONG>(bytes);
  std::memcpy(info->FileName, to.data(), bytes);
  IO_STATUS_BLOCK iosb;
  return NtSetInformationFile(file, &iosb, info, static_cast<ULONG>(buf.size()),
                              FileRenameInformation);
}

// Marks the file for deletion once its last handle closes; the handle needs DELETE access. The
// result is dropped, because the caller is already returning the error that led here.
void DeleteOnClose(HANDLE h) {
  FILE_DISPOSITION_INFO disp{};
  disp.DeleteFile = TRUE;
  SetFileInformationByHandle(h, FileDispositionInfo, &disp, sizeof(disp));
}

std::wstring WideName(std::string_view name) { return text::Utf8ToWide(name); }

// Makes names like `.state.tmp-1234-0-98765` from the name, process id, counter and uptime. The
// counter separates calls within the process, the id separates processes, and the time helps when
// an id is used again.
std::string TempName(std::string_view name) {
  static std::atomic<unsigned> counter{0};
  unsigned n = counter.fetch_add(1);
  auto t = static_cast<unsigned long long>(GetTickCount64());
  std::string out = ".";
  out.append(name);
  out += ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n) + "-" +
         std::to_string(t);
  return out;
}

// Accepts `C:\x` and paths that begin with two separators, such as `\\server\share`. `C:x` and
// `\x` are refused, because they depend on the current folder or drive.
bool IsAbsolute(const std::string& p) {
  if (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) return true;
  return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
         (p[2] == '\\' || p[2] == '/');
}

// How a folder handle is opened. A secure folder's handle also reads the descriptor, and does
// not let others rename or delete the folder while it is open.
struct FolderAccess {
  DWORD access;
  DWORD share;
};
constexpr FolderAccess kPlainAccess{
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
constexpr FolderAccess kSecureAccess{
    READ_CONTROL | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
    FILE_SHARE_READ | FILE_SHARE_WRITE};

// Opens a folder without following a reparse point at its last element.
Result<HANDLE> OpenFolderHandle(const std::string& path, FolderAccess how) {
  // A path that cannot be converted is refused, not opened under an altered name.
  std::optional<std::wstring> w = text::TryUtf8ToWide(path);
  if (!w) return BadFileName("open", path);
  // Windows opens folders this way only with FILE_FLAG_BACKUP_SEMANTICS.
  Handle h(CreateFileW(w->c_str(), how.access, how.share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return SysError("open", path, GetLastError());
  // The checks look at the opened handle, not at the path again, so nothing can be exchanged
  // between check and use.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof(tag))) {
    return SysError("stat", path, GetLastError());
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return FolderError("open", path, "folder is a symbolic link", ErrorKind::kIsLink);
  }
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return FolderError("open", path, "not a directory", ErrorKind::kInvalidArgument);
  }
  // The caller owns the handle from here on; on the error paths above it was closed by its guard.
  return h.release();
}

// Owns an open file. Trust, status and content all come from the same handle, so a caller can
// check the file first and then read that same file, even if its name now leads to another.
class Win32File final : public ReadableFile {
 public:
  Win32File(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~Win32File() override { ::CloseHandle(h_); }
  Result<Trust> CheckTrust() override { return TrustOf(h_, path_); }
  Result<FileStatus> Status() override { return StatusOf(h_, path_); }
  // Reads on from the current position, so a second call continues where the first stopped. A
  // result shorter than `limit` means the end of the file was reached.
  Result<std::string> Read(std::size_t limit) override {
    std::string out;
    char buf[4096];
    while (out.size() < limit) {
      // Never asks for more than is still allowed: with a limit of 5000, full reads take 4096 and
      // then 904 bytes.
      DWORD want = static_cast<DWORD>(std::min(sizeof buf, limit - out.size()));
      DWORD got = 0;
      if (!::ReadFile(h_, buf, want, &got, nullptr)) {
        return SysError("read", path_, ::GetLastError());
      }
      if (got == 0) break;
      out.append(buf, got);
    }
    return out;
  }

 private:
  HANDLE h_;
  std::string path_;
};

// One implementation for every folder; a secure one gives every file it creates the
// administrators-only descriptor, and only it reports its trust (through SecureFolder).
class Win32Folder final : public SecureFolder {
 public:
  // Takes over the handle, which the destructor closes. The trust is the finding made when the
  // folder was opened and is not refreshed later.
  Win32Folder(HANDLE h, std::string path, bool secure, Trust trust)
      : h_(h), path_(std::move(path)), secure_(secure), trust_(trust) {}
  ~Win32Folder() override { ::CloseHandle(h_); }

  const std::string& path() const override { return path_; }
  Trust trust() const override { return trust_; }

  // Opens with no option that excludes folders, so files, folders and links can all be examined; a
  // link is reported as kLink, not as its target.
  Result<FileStatus> Stat(std::string_view name) override {
    if (!IsPlainFileName(name)) return BadFileName("stat", name);
    HANDLE raw = nullptr;
    NTSTATUS st =
        OpenRelative(h_, WideName(name), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen, 0, &raw);
    if (st != 0) return NtError("stat", Full(name), st);
    Handle h(raw);
    return StatusOf(h.get(), Full(name));
  }

  Result<std::unique_ptr<ReadableFile>> OpenRead(std::string_view name) override {
    if (!IsPlainFileName(name)) return BadFileName("open", name);
    HANDLE raw = nullptr;
    // Sharing delete, so that the file can be removed while it is still open.
    NTSTATUS st = OpenRelative(h_, WideName(name), GENERIC_READ | READ_CONTROL,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, kFileOpen, kNonDirectory, &raw);
    if (st != 0) return NtError("open", Full(name), st);
    Handle h(raw);
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return FolderError("open", Full(name), "file is a link", ErrorKind::kIsLink);
    }
    // The guard gives up the handle just as the new object takes it over, so it is closed once.
    return std::unique_ptr<ReadableFile>(new Win32File(h.release(), Full(name)));
  }

  // Others may read and write the file meanwhile but not delete or rename it, as delete sharing is
  // left out. ReadOpen then refuses links and anything above max_bytes.
  Result<std::string> ReadFile(std::string_view name, std::size_t max_bytes) override {
    if (!IsPlainFileName(name)) return BadFileName("open", name);
    HANDLE raw = nullptr;
    NTSTATUS st = OpenRelative(h_, WideName(name), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               kFileOpen, kNonDirectory, &raw);
    if (st != 0) return NtError("open", Full(name), st);
    Handle h(raw);
    return ReadOpen(h.get(), max_bytes, Full(name));
  }

  // Fails with kExists when the name is taken, even by a link. The file is shared with nobody
  // until it has been written and flushed. The mode is not used; access comes from the descriptor
  // or is inherited from the folder.
  Error CreateExclusive(std::string_view name, std::string_view data, FileMode) override {
    if (!IsPlainFileName(name)) return BadFileName("open", name);
    std::optional<Descriptor> sd;
    if (Error e = NewFileDescriptor(sd); !e.ok()) return e;
    HANDLE raw = nullptr;
    NTSTATUS st = OpenRelative(h_, WideName(name), GENERIC_WRITE, 0, kFileCreate, kNonDirectory,
                               &raw, sd ? sd->get() : nullptr);
    if (st != 0) return NtError("open", Full(name), st);
    Handle h(raw);
    return WriteAndFlush(h.get(), data, Full(name));
  }

  // Writes a temporary file in the same folder, flushes it and renames it over the target, so that
  // the name leads to either the old content or the complete new one.
  Error Replace(std::string_view name, std::string_view data, FileMode) override {
    if (!IsPlainFileName(name)) return BadFileName("replace", name);
    std::optional<Descriptor> sd;
    if (Error e = NewFileDescriptor(sd); !e.ok()) return e;
    std::string tmp;
    HANDLE raw = nullptr;
    // Starts as a collision so that the loop runs at least once. Just a taken name leads to
    // another try, at most 100; other errors end the loop.
    NTSTATUS st = STATUS_OBJECT_NAME_COLLISION;
    for (int attempt = 0; attempt < 100 && st == STATUS_OBJECT_NAME_COLLISION; ++attempt) {
      tmp = TempName(name);
      // DELETE access is needed both for the rename and for dropping the file after a failure.
      st = OpenRelative(h_, WideName(tmp), GENERIC_WRITE | DELETE, 0, kFileCreate, kNonDirectory,
                        &raw, sd ? sd->get() : nullptr);
    }
    if (st != 0) return NtError("open", Full(tmp), st);
    Handle h(raw);
    Error e = WriteAndFlush(h.get(), data, Full(tmp));
    if (e.ok()) {
      // Renamed through the handle it was written with, so it is this file that gets the name, not
      // another one put in place of the temporary name.
      st = RenameRelative(h.get(), h_, WideName(name), true);
      if (st != 0) e = NtError("rename", Full(name), st);
    }
    // After a failed write or rename the target is untouched and the temporary file disappears
    // when the guard closes it.
    if (!e.ok()) DeleteOnClose(h.get());
    return e;
  }

  Error RenameNoReplace(std::string_view from, std::string_view to) override {
    return RenameIn(from, to, false);
  }

  Error Rename(std::string_view from, std::string_view to) override {
    return RenameIn(from, to, true);
  }

  // Opens or creates the file and checks the opened object before writing. The descriptor applies
  // only when the file is created here; an existing file keeps its own rights. Unlike Replace, it
  // does not flush.
  Error Append(std::string_view name, std::string_view data, FileMode) override {
    if (!IsPlainFileName(name)) return BadFileName("append", name);
    std::string full = Full(name);
    std::optional<Descriptor> sd;
    if (Error e = NewFileDescriptor(sd); !e.ok()) return e;
    HANDLE raw = nullptr;
    // Append access alone makes every write land at the end, also with other writers.
    NTSTATUS st = OpenRelative(h_, WideName(name), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, kFileOpenIf, kNonDirectory, &raw,
                               sd ? sd->get() : nullptr);
    if (st != 0) return NtError("open", full, st);
    Handle h(raw);
    if (GetFileType(h.get()) != FILE_TYPE_DISK) {
      return FolderError("append", full, "not a regular file", ErrorKind::kInvalidArgument);
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof(tag)) ||
        !GetFileInformationByHandleEx(h.get(), FileStandardInfo, &standard, sizeof(standard))) {
      return SysError("stat", full, GetLastError());
    }
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      return FolderError("open", full, "file is a link", ErrorKind::kIsLink);
    }
    // A hard link is a second name for the same file, possibly in another folder, so appending
    // here would change that file as well.
    if (standard.NumberOfLinks > 1) {
      return FolderError("append", full, "file has other links", ErrorKind::kInvalidArgument);
    }
    return WriteAll(h.get(), data, full);
  }

  // Deletes through a handle opened relative to the folder. Folders are refused by kNonDirectory,
  // and a file link is removed itself. The name can stay until others have closed their handles.
  Error Remove(std::string_view name) override {
    if (!IsPlainFileName(name)) return BadFileName("remove", name);
    HANDLE raw = nullptr;
    NTSTATUS st = OpenRelative(h_, WideName(name), DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                               kNonDirectory, &raw);
    if (st != 0) return NtError("remove", Full(name), st);
    Handle h(raw);
    FILE_DISPOSITION_INFO disp{};
    disp.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(h.get(), FileDispositionInfo, &disp, sizeof(disp))) {
      return SysError("remove", Full(name), GetLastError());
    }
    return {};
  }

  Result<std::vector<std::string>> List() override {
    // Through the handle, not the path, so that the folder listed is the one that was opened.
    std::vector<std::string> names;
    std::vector<char> buf(64 * 1024);
    // The first request restarts the listing, since the position belongs to the folder handle and
    // a second List would otherwise begin where the last one ended. Later requests continue.
    FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!GetFileInformationByHandleEx(h_, cls, buf.data(), static_cast<DWORD>(buf.size()))) {
        DWORD code = GetLastError();
        if (code == ERROR_NO_MORE_FILES) break;
        return SysError("readdir", path_, code);
      }
      cls = FileIdBothDirectoryInfo;
      std::size_t at = 0;
      for (;;) {
        // Records are chained by byte offsets, with 0 marking the last in this buffer. The name
        // has no terminating null and its length is in bytes, hence the division.
        const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf.data() + at);
        std::string name = text::WideToUtf8(
            std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
        if (name != "." && name != "..") names.push_back(std::move(name));
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
    }
    return names;
  }

  // NTFS journals its folder entries; a folder handle opened for listing cannot be flushed, and
  // the files themselves were flushed when they were written.
  Error Sync() override { return {}; }

 private:
  // The joined path serves messages only; the files themselves are opened relative to h_.
  std::string Full(std::string_view name) const { return JoinPath(path_, name); }

  // The descriptor of files created in a secure folder; none elsewhere.
  Error NewFileDescriptor(std::optional<Descriptor>& sd) const {
    // Leaves `sd` empty, which callers pass on as null, so the file gets its default rights from
    // the folder.
    if (!secure_) return {};
    // Built in place, because a Descriptor cannot be copied. It belongs to the caller and must
    // last until the file has been created.
    sd.emplace();
    return sd->get() ? Error() : sd->error();
  }

  // Both names lie in this folder. The source is opened without excluding folders, so these can be
  // renamed too, and a link is renamed itself. With `replace` false an existing target is reported
  // as kExists.
  Error RenameIn(std::string_view from, std::string_view to, bool replace) {
    if (!IsPlainFileName(from)) return BadFileName("rename", from);
    if (!IsPlainFileName(to)) return BadFileName("rename", to);
    HANDLE raw = nullptr;
    NTSTATUS st =
        OpenRelative(h_, WideName(from), DELETE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen, 0, &raw);
    if (st != 0) return NtError("rename", Full(from), st);
    Handle h(raw);
    st = RenameRelative(h.get(), h_, WideName(to), replace);
    if (st != 0) return NtError("rename", Full(from), st);
    return {};
  }

  HANDLE h_;
  std::string path_;
  bool secure_;
  Trust trust_;
};

// Creates the folder with the descriptor `sd`; missing parents get the default descriptor, an
// existing folder keeps its own.
Error MakeSecureFolder(const std::string& path, PSECURITY_DESCRIPTOR sd) {
  // Index 3 is the first character after `C:\`. For `C:\a\b` the loop stops at index 4 and creates
  // `C:\a`; the last element is made below. Failures for parents are ignored here, since a parent
  // that is really missing makes the final creation fail.
  for (std::size_t at = 3; at < path.size(); ++at) {
    if (path[at] != '\\' && path[at] != '/') continue;
    ::CreateDirectoryW(WideName(path.substr(0, at)).c_str(), nullptr);
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  if (!::CreateDirectoryW(WideName(path).c_str(), &sa)) {
    DWORD code = ::GetLastError();
    // An existing folder is accepted without a look at its rights; OpenSecure judges them
    // afterwards through TrustOf.
    if (code != ERROR_ALREADY_EXISTS) return SysError("mkdir", path, code);
  }
  return {};
}

class Win32Folders final : public Folders {
 public:
  Result<std::unique_ptr<Folder>> Open(const std::string& raw) override {
    std::string path = TrimFolderPath(raw, SystemPathRules());
    Result<HANDLE> h = OpenFolderHandle(path, kPlainAccess);
    if (!h.ok()) return h.error();
    // A plain folder is not examined, so it carries a value other than kTrusted.
    return std::unique_ptr<Folder>(
        new Win32Folder(*h, std::move(path), false, Trust::kOwnerNotPrivileged));
  }

  Error MakeFolders(const std::string& path, FileMode) override {
    if (path.empty()) return FolderError("mkdir", path, "empty path", ErrorKind::kInvalidArgument);
    std::size_t pos = 0;
    for (;;) {
      // Each round creates a path one element longer. `C:\a\b` gives `C:`, which is skipped as a
      // root, then `C:\a`, then the whole path, where `next` is npos and the loop returns.
      std::size_t next = path.find_first_of("/\\", pos + 1);
      std::string part = path.substr(0, next);
      bool root = part.empty() || (part.size() == 2 && part[1] == ':');
      if (!root) {
        std::optional<std::wstring> w = text::TryUtf8ToWide(part);
        if (!w) return BadFileName("mkdir", part);
        if (!CreateDirectoryW(w->c_str(), nullptr)) {
          // Saved before GetFileAttributesW, which can overwrite it.
          DWORD code = GetLastError();
          DWORD attrs = GetFileAttributesW(w->c_str());
          if (code != ERROR_ALREADY_EXISTS || attrs == INVALID_FILE_ATTRIBUTES ||
              !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            // Something other than a folder has the name. ERROR_DIRECTORY turns this into
            // kInvalidArgument, so that callers do not mistake it for a folder that already
            // exists.
            return SysError("mkdir", part, code == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : code);
          }
        }
      }
      if (next == std::string::npos) return {};
      pos = next;
    }
  }

  Error RemoveFile(const std::string& path) override {
    std::optional<std::wstring> w = text::TryUtf8ToWide(path);
    if (!w) return BadFileName("remove", path);
    if (!DeleteFileW(w->c_str())) return SysError("remove", path, GetLastError());
    return {};
  }

  // Creates the folder if it is missing, opens it and records its trust. An existing folder with
  // other rights is still returned without an error, so callers must look at trust() before they
  // rely on it.
  Result<std::unique_ptr<SecureFolder>> OpenSecure(const std::string& raw) override {
    if (!IsAbsolute(raw)) {
      return Error::New("folder path must be absolute", ErrorKind::kInvalidArgument);
    }
    std::string path = TrimFolderPath(raw, SystemPathRules());
    Descriptor sd;
    if (!sd.get()) return sd.error();
    if (Error e = MakeSecureFolder(path, sd.get()); !e.ok()) return e;
    Result<HANDLE> h = OpenFolderHandle(path, kSecureAccess);
    if (!h.ok()) return h.error();
    Result<Trust> trust = TrustOf(*h, path);
    // No object owns the handle yet, so it has to be closed by hand on this path.
    if (!trust.ok()) {
      ::CloseHandle(*h);
      return trust.error();
    }
    return std::unique_ptr<SecureFolder>(new Win32Folder(*h, std::move(path), true, *trust));
  }

  // Builds a new administrators-only folder beside `path`, checks that it really came out trusted,
  // and leaves the exchange to SwapInFreshFolder, with `aside` as the place for the old one. Until
  // that call nothing at `path` has been changed.
  Error ReplaceSecure(const std::string& raw, const std::string& aside_raw) override {
    std::string path = TrimFolderPath(raw, SystemPathRules()),
                aside = TrimFolderPath(aside_raw, SystemPathRules());
    Descriptor sd;
    if (!sd.get()) return sd.error();
    char suffix[32];
    // Eight hex digits, as in `C:\data.new-0000beef`. The name lies next to the target, in the
    // same parent folder.
    std::snprintf(suffix, sizeof suffix, ".new-%08x",
                  static_cast<unsigned>(std::random_device{}()));
    std::string fresh = path + suffix;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    // Here an existing folder is an error, unlike in MakeSecureFolder: the new folder must be one
    // made by this call.
    if (!::CreateDirectoryW(WideName(fresh).c_str(), &sa)) {
      return SysError("mkdir", fresh, ::GetLastError());
    }
    Result<HANDLE> h = OpenFolderHandle(fresh, kSecureAccess);
    Result<Trust> trust = h.ok() ? TrustOf(*h, fresh) : Result<Trust>(h.error());
    // Must be closed before the swap: the secure handle does not share deletion, so Windows would
    // refuse to rename the folder while it is open.
    if (h.ok()) ::CloseHandle(*h);
    if (!trust.ok() || *trust != Trust::kTrusted) {
      ::RemoveDirectoryW(WideName(fresh).c_str());
      return trust.ok() ? Error::New("fresh folder is not trusted") : trust.error();
    }
    FolderSwapSteps steps;
    // Flags of 0 make the move fail when the target exists, as the name of the step demands.
    steps.rename_no_replace = [](const std::string& from, const std::string& to,
                                 const std::string& context) {
      if (!::MoveFileExW(WideName(from).c_str(), WideName(to).c_str(), 0)) {
        return SysError(context, "", ::GetLastError());
      }
      return Error();
    };
    // RemoveDirectoryW deletes only an empty folder, so a folder that has been filled meanwhile
    // stays.
    steps.remove_fresh = [](const std::string& dir) { ::RemoveDirectoryW(WideName(dir).c_str()); };
    return SwapInFreshFolder(path, aside, fresh, steps);
  }
};

}  // namespace

// Accepts a single path element only. The Win32Folder methods that take a name check it first,
// which keeps them inside their folder. Refusing the colon shuts out drive letters and stream
// names such as `a.txt:x`.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '\0' || std::strchr("\\/:*?\"<>|", c) != nullptr) return false;
  }
  return true;
}

Folders& SystemFolders() {
  static Win32Folders* folders = new Win32Folders();  // never destroyed
  return *folders;
}

}  // namespace korvix::platform
