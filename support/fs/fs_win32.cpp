// Windows backend: folder handles opened with FILE_FLAG_OPEN_REPARSE_POINT and a reparse check,
// files opened relative to the folder handle with NtCreateFile (FILE_OPEN_REPARSE_POINT), and
// renames relative to the folder handle with NtSetInformationFile(FileRenameInformation).
#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

#include "support/fs/fs.h"
#include "support/fs/fs_internal.h"
#include "support/text/text.h"

#ifndef STATUS_OBJECT_NAME_COLLISION
// Replace compares against this status to decide whether to try another temporary name.
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#endif

namespace korvix::fs {
namespace {

// The three dispositions given to NtCreateFile: the first needs an existing file, the second needs
// a free name, and the third opens or creates.
constexpr ULONG kFileOpen = 0x00000001;    // FILE_OPEN
constexpr ULONG kFileCreate = 0x00000002;  // FILE_CREATE
constexpr ULONG kFileOpenIf = 0x00000003;  // FILE_OPEN_IF
// Makes the handle synchronous, so ReadFile and WriteFile work on it without an OVERLAPPED
// structure.
constexpr ULONG kSyncIo = 0x00000020;      // FILE_SYNCHRONOUS_IO_NONALERT
// Makes the open fail when the name belongs to a folder.
constexpr ULONG kNonDirectory = 0x00000040;
// Opens a link as itself instead of its target, which lets the callers inspect, rename or delete
// the link.
constexpr ULONG kOpenReparsePoint = 0x00200000;

// Sorts system codes into the package's kinds. NtError converts its status first, so both families
// of calls end up here, and a code that is not listed becomes kOther.
ErrorKind KindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ErrorKind::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::kExists;
    case ERROR_ACCESS_DENIED:
    // A file that another handle holds without sharing also counts as a permission problem.
    case ERROR_SHARING_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return ErrorKind::kPermission;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return ErrorKind::kIsLink;
    case ERROR_INVALID_NAME:
    // MkdirAll passes this code itself when a file stands where a folder is needed.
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

std::string SystemText(DWORD code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address here,
  // hence the cast below and the LocalFree.
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) text = text::WideToUtf8(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  // System texts end in a full stop and a line break: "Access is denied.\r\n" becomes "Access is
  // denied", which fits inside a longer message.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  // Codes without a system text still give a usable message, such as "system error 1234".
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

Error SysError(std::string_view op, std::string_view path, DWORD code) {
  std::string context(op);
  context += ' ';
  context += path;
  return Error::System(context, static_cast<int>(code), SystemText(code), KindOf(code));
}

Error NtError(std::string_view op, std::string_view path, NTSTATUS status) {
  // For example, a name collision turns into ERROR_ALREADY_EXISTS and so into kExists, the same
  // kind that CreateFileW failures give.
  return SysError(op, path, RtlNtStatusToDosError(status));
}

using internal::BadName;
using internal::PlainError;

// Sole owner of a kernel handle, closed at the end of the scope unless release() hands it on.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  // Two values mean "none": CreateFileW reports failure with INVALID_HANDLE_VALUE, while the
  // handles passed to OpenRelative start out as null.
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    // Clearing the member keeps the destructor from closing a handle that now belongs to the
    // caller.
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

// Opens `name` relative to the folder handle, never following a reparse point at the name.
NTSTATUS OpenRelative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, HANDLE* out) {
  UNICODE_STRING us;
  us.Buffer = const_cast<PWSTR>(name.c_str());
  // Counted in bytes and without a terminator: "ab" gives 4.
  us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  // With `dir` as the root, the name is looked up from the open folder and not from a path that
  // may have changed. Case is ignored, as is usual for Windows names.
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK iosb;
  // SYNCHRONIZE has to accompany the synchronous option, or the call is rejected. Callers treat a
  // status other than 0 as failure and take ownership of *out on success.
  return NtCreateFile(out, access | SYNCHRONIZE, &oa, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                      disposition, options | kSyncIo | kOpenReparsePoint, nullptr, 0);
}

Error WriteAll(HANDLE h, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // becomes 1, 1 and 0.5.
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr)) {
      return SysError("write", path, GetLastError());
    }
    data.remove_prefix(written);
  }
  return {};
}

Error WriteAndFlush(HANDLE h, std::string_view data, std::string_view path) {
  if (Error e = WriteAll(h, data, path); !e.ok()) return e;
  // Waits until the data has left the system's cache. Replace needs this before its rename, and
  // Append leaves it out.
  if (!FlushFileBuffers(h)) return SysError("sync", path, GetLastError());
  return {};
}

// Reads an open handle that must be a plain disk file (no reparse point) of at most max_bytes.
Result<std::string> ReadOpen(HANDLE h, std::size_t max_bytes, std::string_view path) {
  // Pipes and consoles are refused first, before any of the file queries or reads below.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    return PlainError("read", path, "not a regular file", ErrorKind::kInvalidArgument);
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof(tag))) {
    return SysError("stat", path, GetLastError());
  }
  // True for handles opened without following links. The free ReadFile follows them, so there the
  // attributes are those of the target.
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return PlainError("open", path, "file is a link", ErrorKind::kIsLink);
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return PlainError("read", path, "not a regular file", ErrorKind::kInvalidArgument);
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return SysError("stat", path, GetLastError());
  // Refuses a file that is already too big without reading it.
  if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
    return PlainError("read", path, "file too large", ErrorKind::kInvalidArgument);
  }
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    // The leading :: selects the Windows function; inside this namespace the plain name would find
    // the package's own ReadFile.
    if (!::ReadFile(h, buf, sizeof(buf), &n, nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      return SysError("read", path, code);
    }
    if (n == 0) break;
    // Counts again while reading, since the file may have grown after the size query. A total of
    // exactly max_bytes is accepted.
    if (out.size() + n > max_bytes) {
      return PlainError("read", path, "file too large", ErrorKind::kInvalidArgument);
    }
    out.append(buf, n);
  }
  return out;
}

// Renames the open file to `to` in the folder `dir` (relative to the folder handle).
NTSTATUS RenameRelative(HANDLE file, HANDLE dir, const std::wstring& to, bool replace) {
  std::size_t bytes = to.size() * sizeof(wchar_t);
  // The structure ends in a name of variable length, so the buffer has room for the structure plus
  // the name: "a.txt" adds 10 bytes. The vector starts zeroed, which leaves no stray values in
  // padding or unset fields.
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFORMATION) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
  // When false, an existing target makes the call fail with a collision, which NtError turns into
  // kExists.
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  // The new name is resolved from this folder handle, so the file cannot end up elsewhere if the
  // folder's path changes.
  info->RootDirectory = dir;
  info->FileNameLength = static_cast<ULONG>(bytes);
  std::memcpy(info->FileName, to.data(), bytes);
  IO_STATUS_BLOCK iosb;
  // The file handle must have been opened with DELETE access, which a rename requires.
  return NtSetInformationFile(file, &iosb, info, static_cast<ULONG>(buf.size()),
                              FileRenameInformation);
}

std::wstring WideName(std::string_view name) { return text::Utf8ToWide(name); }

// Removes trailing separators and "." components: "D:\data\.\" becomes "D:\data\.", then
// "D:\data". Paths of three characters or fewer are left alone, so "C:\" keeps the separator that
// makes it the drive's root.
std::string TrimFolderPath(const std::string& path) {
  std::string p = path;
  for (;;) {
    if (p.size() > 3 && (p.back() == '/' || p.back() == '\\')) {
      p.pop_back();
    } else if (p.size() > 3 &&
               (p.compare(p.size() - 2, 2, "/.") == 0 || p.compare(p.size() - 2, 2, "\\.") == 0)) {
      p.resize(p.size() - 2);
    } else {
      break;
    }
  }
  return p;
}

// The tick count moves in milliseconds or more, so two calls may see the same value; the counter
// keeps their names apart, and the process id separates processes.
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

}  // namespace

// The mode is not used. A failure after the open leaves the new file in place.
Error CreateExclusive(const std::string& path, std::string_view data, Mode) {
  std::optional<std::wstring> w = text::TryUtf8ToWide(path);
  if (!w) return BadName("open", path);
  // CREATE_NEW never follows a link at the name: an existing one is a collision.
  Handle h(CreateFileW(w->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return SysError("open", path, GetLastError());
  // The handle shares nothing, so others cannot open the file before its content is complete and
  // flushed.
  return WriteAndFlush(h.get(), data, path);
}

Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  std::optional<std::wstring> w = text::TryUtf8ToWide(path);
  if (!w) return BadName("open", path);
  // Opened without the reparse flag, so a link at the path leads to its target. Others may go on
  // reading and writing, but cannot delete or rename the file while it is open here.
  Handle h(CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return SysError("open", path, GetLastError());
  return ReadOpen(h.get(), max_bytes, path);
}

// Creates each prefix from the left, splitting at either kind of slash: "C:\a\b" skips "C:", then
// tries "C:\a" and "C:\a\b". Folders made before a failure stay.
Error MkdirAll(const std::string& path, Mode) {
  if (path.empty()) return PlainError("mkdir", path, "empty path", ErrorKind::kInvalidArgument);
  std::size_t pos = 0;
  for (;;) {
    std::size_t next = path.find_first_of("/\\", pos + 1);
    std::string part = path.substr(0, next);
    // A bare drive such as "C:" cannot be created, so it is passed over.
    bool root = part.empty() || (part.size() == 2 && part[1] == ':');
    if (!root) {
      std::optional<std::wstring> w = text::TryUtf8ToWide(part);
      if (!w) return BadName("mkdir", part);
      if (!CreateDirectoryW(w->c_str(), nullptr)) {
        // Taken before the attribute query, which may set a new last error.
        DWORD code = GetLastError();
        DWORD attrs = GetFileAttributesW(w->c_str());
        // An existing folder is accepted. An existing file is reported as ERROR_DIRECTORY, because
        // "already exists" would hide the real problem.
        if (code != ERROR_ALREADY_EXISTS || attrs == INVALID_FILE_ATTRIBUTES ||
            !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
          return SysError("mkdir", part, code == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : code);
        }
      }
    }
    if (next == std::string::npos) return {};
    pos = next;
  }
}

Error Remove(const std::string& path) {
  std::optional<std::wstring> w = text::TryUtf8ToWide(path);
  if (!w) return BadName("remove", path);
  // Deletes a file link itself and leaves its target; a folder is refused.
  if (!DeleteFileW(w->c_str())) return SysError("remove", path, GetLastError());
  return {};
}

Dir::Dir(Dir&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  // Marks the source as closed, so the handle has one owner and is closed once.
  other.handle_ = -1;
}

Dir& Dir::operator=(Dir&& other) noexcept {
  // A self-assignment would otherwise close the handle and then keep it.
  if (this != &other) {
    if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

Dir::~Dir() {
  if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Neither -1, the value of an empty Dir, nor 0 is a handle that may be closed.
bool Dir::is_open() const { return handle_ != -1 && handle_ != 0; }

Result<Dir> Dir::Open(const std::string& path) {
  std::string p = TrimFolderPath(path);
  std::optional<std::wstring> w = text::TryUtf8ToWide(p);
  if (!w) return BadName("open", p);
  // FILE_FLAG_BACKUP_SEMANTICS is what allows CreateFileW to open a folder at all. The reparse
  // flag opens a link itself, so the check below sees it. Full sharing lets other programs keep
  // using the folder while this handle is open.
  Handle h(CreateFileW(
      w->c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return SysError("open", p, GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof(tag))) {
    return SysError("stat", p, GetLastError());
  }
  // Tested before the folder attribute, because a junction carries both and would otherwise pass
  // as a plain folder.
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return PlainError("open", p, "folder is a symbolic link", ErrorKind::kIsLink);
  }
  // The open above succeeds for ordinary files too, so they have to be turned away here.
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return PlainError("open", p, "not a directory", ErrorKind::kInvalidArgument);
  }
  Dir d;
  // release() hands the handle over to d; without it, h would close it on return and leave d with
  // a dead value.
  d.handle_ = reinterpret_cast<std::intptr_t>(h.release());
  d.path_ = p;
  return d;
}

Error Dir::CreateExclusive(std::string_view name, std::string_view data, Mode) const {
  if (!IsValidName(name)) return BadName("open", name);
  std::string full = Join(path_, name);
  HANDLE raw = nullptr;
  // kFileCreate makes the check and the creation one step, and a link at the name counts as
  // existing. Sharing is 0, so nobody reads a half-written file.
  NTSTATUS st = OpenRelative(reinterpret_cast<HANDLE>(handle_), WideName(name), GENERIC_WRITE, 0,
                             kFileCreate, kNonDirectory, &raw);
  if (st != 0) return NtError("open", full, st);
  Handle h(raw);
  return WriteAndFlush(h.get(), data, full);
}

Result<std::string> Dir::ReadFile(std::string_view name, std::size_t max_bytes) const {
  if (!IsValidName(name)) return BadName("open", name);
  std::string full = Join(path_, name);
  HANDLE raw = nullptr;
  // A link opens as itself here, and ReadOpen then recognises it and reports kIsLink.
  NTSTATUS st = OpenRelative(reinterpret_cast<HANDLE>(handle_), WideName(name), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, kFileOpen, kNonDirectory, &raw);
  if (st != 0) return NtError("open", full, st);
  Handle h(raw);
  return ReadOpen(h.get(), max_bytes, full);
}

Error Dir::Remove(std::string_view name) const {
  if (!IsValidName(name)) return BadName("remove", name);
  std::string full = Join(path_, name);
  HANDLE raw = nullptr;
  // DELETE is the one right needed. Full sharing lets the open succeed beside other handles,
  // provided they share deletion as well.
  NTSTATUS st = OpenRelative(reinterpret_cast<HANDLE>(handle_), WideName(name), DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                             kNonDirectory, &raw);
  if (st != 0) return NtError("remove", full, st);
  Handle h(raw);
  FILE_DISPOSITION_INFO disp{};
  disp.DeleteFile = TRUE;
  // Marks the file for deletion through the handle, so the file opened above is the one that goes
  // even if the name has changed hands. Closing h on return completes it.
  if (!SetFileInformationByHandle(h.get(), FileDispositionInfo, &disp, sizeof(disp))) {
    return SysError("remove", full, GetLastError());
  }
  return {};
}

// Fills and flushes a temporary file, then renames it through the same handle, so what was written
// is exactly what takes the name.
Error Dir::Replace(std::string_view name, std::string_view data, Mode) const {
  if (!IsValidName(name)) return BadName("replace", name);
  HANDLE dir = reinterpret_cast<HANDLE>(handle_);
  std::string tmp;
  HANDLE raw = nullptr;
  // Starting with the collision status lets the loop run its first round.
  NTSTATUS st = STATUS_OBJECT_NAME_COLLISION;
  for (int attempt = 0; attempt < 100 && st == STATUS_OBJECT_NAME_COLLISION; ++attempt) {
    tmp = TempName(name);
    // DELETE access serves both the rename and the cleanup after a failure. Sharing is 0, so other
    // programs cannot open the file while it is being filled.
    st = OpenRelative(dir, WideName(tmp), GENERIC_WRITE | DELETE, 0, kFileCreate, kNonDirectory,
                      &raw);
  }
  // Reached with a collision after 100 taken names, or with the first failure of another sort.
  if (st != 0) return NtError("open", Join(path_, tmp), st);
  Handle h(raw);
  Error e = WriteAndFlush(h.get(), data, Join(path_, tmp));
  if (e.ok()) {
    st = RenameRelative(h.get(), dir, WideName(name), true);
    if (st != 0) e = NtError("rename", Join(path_, name), st);
  }
  // Deletes the temporary file through its handle when writing, flushing or renaming failed. The
  // result of the deletion is dropped so that the caller sees the first error.
  if (!e.ok()) {
    FILE_DISPOSITION_INFO disp{};
    disp.DeleteFile = TRUE;
    SetFileInformationByHandle(h.get(), FileDispositionInfo, &disp, sizeof(disp));
  }
  return e;
}

Error Dir::RenameNoReplace(std::string_view from, std::string_view to) const {
  if (!IsValidName(from)) return BadName("rename", from);
  if (!IsValidName(to)) return BadName("rename", to);
  HANDLE dir = reinterpret_cast<HANDLE>(handle_);
  HANDLE raw = nullptr;
  NTSTATUS st =
      OpenRelative(dir, WideName(from), DELETE,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen, 0, &raw);
  if (st != 0) return NtError("rename", Join(path_, from), st);
  Handle h(raw);
  // The refusal to replace is decided inside the rename call, so no other program can create `to`
  // between a check and the rename.
  st = RenameRelative(h.get(), dir, WideName(to), false);
  if (st != 0) return NtError("rename", Join(path_, from), st);
  return {};
}

Error Dir::Rename(std::string_view from, std::string_view to) const {
  if (!IsValidName(from)) return BadName("rename", from);
  if (!IsValidName(to)) return BadName("rename", to);
  HANDLE dir = reinterpret_cast<HANDLE>(handle_);
  HANDLE raw = nullptr;
  NTSTATUS st =
      OpenRelative(dir, WideName(from), DELETE,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen, 0, &raw);
  if (st != 0) return NtError("rename", Join(path_, from), st);
  Handle h(raw);
  // Differs from RenameNoReplace in this flag alone: an existing file at `to` is replaced.
  st = RenameRelative(h.get(), dir, WideName(to), true);
  if (st != 0) return NtError("rename", Join(path_, from), st);
  return {};
}

Error Dir::Append(std::string_view name, std::string_view data, Mode) const {
  if (!IsValidName(name)) return BadName("append", name);
  std::string full = Join(path_, name);
  HANDLE raw = nullptr;
  // Append access alone makes every write land at the end, also with other writers.
  NTSTATUS st = OpenRelative(reinterpret_cast<HANDLE>(handle_), WideName(name),
                             FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, kFileOpenIf, kNonDirectory, &raw);
  if (st != 0) return NtError("open", full, st);
  Handle h(raw);
  // The checks from here on use the handle that will be written to, and they come before the
  // write, so a refused file keeps its content.
  if (GetFileType(h.get()) != FILE_TYPE_DISK) {
    return PlainError("append", full, "not a regular file", ErrorKind::kInvalidArgument);
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof(tag)) ||
      !GetFileInformationByHandleEx(h.get(), FileStandardInfo, &standard, sizeof(standard))) {
    return SysError("stat", full, GetLastError());
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return PlainError("open", full, "file is a link", ErrorKind::kIsLink);
  }
  // With a second hard link the data would also show up under another name, possibly in another
  // folder.
  if (standard.NumberOfLinks > 1) {
    return PlainError("append", full, "file has other links", ErrorKind::kInvalidArgument);
  }
  // Not flushed to disk, unlike the data written by CreateExclusive and Replace.
  return WriteAll(h.get(), data, full);
}

Result<FileInfo> Dir::Stat(std::string_view name) const {
  if (!IsValidName(name)) return BadName("stat", name);
  std::string full = Join(path_, name);
  HANDLE raw = nullptr;
  NTSTATUS st =
      OpenRelative(reinterpret_cast<HANDLE>(handle_), WideName(name), FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen, 0, &raw);
  if (st != 0) return NtError("stat", full, st);
  Handle h(raw);
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof(basic)) ||
      !GetFileInformationByHandleEx(h.get(), FileStandardInfo, &standard, sizeof(standard))) {
    return SysError("stat", full, GetLastError());
  }
  FileInfo info;
  // The order matters: a junction is both a reparse point and a directory, and has to be reported
  // as a link.
  if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    info.type = FileInfo::Type::kLink;
  else if (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    info.type = FileInfo::Type::kDirectory;
  else if (GetFileType(h.get()) == FILE_TYPE_DISK)
    info.type = FileInfo::Type::kRegular;
  // The logical length of the file, not the space it takes up on disk.
  info.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  // FILETIME counts 100 ns units since 1601-01-01.
  constexpr long long kEpochDiff = 116444736000000000LL;
  // Shifts the origin to 1970: a file time of 116444736010000000 leaves 10000000 ticks, which is
  // one second.
  long long ticks = basic.LastWriteTime.QuadPart - kEpochDiff;
  info.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<long long, std::ratio<1, 10000000>>(ticks)));
  return info;
}

Result<std::vector<std::string>> Dir::List() const {
  // The pattern matches each entry, and Join adds a separator if the path lacks one.
  std::optional<std::wstring> w = text::TryUtf8ToWide(Join(path_, "*"));
  if (!w) return BadName("readdir", path_);
  WIN32_FIND_DATAW fd;
  // FindExInfoBasic leaves out the short 8.3 names, which are not used here.
  HANDLE f = FindFirstFileExW(w->c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  std::vector<std::string> names;
  if (f == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // No match at all means an empty folder, as with a drive's root, which has no "." and ".."
    // entries.
    if (code == ERROR_FILE_NOT_FOUND) return names;
    return SysError("readdir", path_, code);
  }
  // The first entry was already delivered by the opening call, so it is handled before asking for
  // the next.
  do {
    std::string n = text::WideToUtf8(fd.cFileName);
    if (n != "." && n != "..") names.push_back(std::move(n));
  } while (FindNextFileW(f, &fd));
  // FindNextFileW returns false both at the end and on an error. The code tells them apart and
  // must be read before FindClose can change it.
  DWORD code = GetLastError();
  FindClose(f);
  if (code != ERROR_NO_MORE_FILES) return SysError("readdir", path_, code);
  return names;
}

// NTFS journals its folder entries; a folder handle opened for listing cannot be flushed, and
// the files themselves were flushed when they were written.
Error Dir::Sync() const { return {}; }

}  // namespace korvix::fs
