/*
 * Starts a child process with its standard streams on pipes and hands its output to a callback
 * line by line. The launcher creates the pipes and a job, starts the child suspended, puts it in
 * the job and only then lets it run; the parent's pipe ends go to a child object with one reader
 * thread per output stream. Those threads share the callback, called under a lock, and a count of
 * running readers that draining waits on. Input is written from a helper thread so that it can
 * time out. Two free functions list this process's environment and check a program file's owner
 * and access list before use.
 */
#include "korvix/platform/child_process.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <mutex>
#include <thread>

#include "platform/win32/wide.h"

namespace korvix::platform {
namespace {

// Bounds the memory held for a child that sends no newline. Longer lines arrive in pieces: 70000
// bytes come as 65536 and then 4464.
constexpr std::size_t kMaxLine = 64 * 1024;

// The default code is read at the moment of the call, so nothing may run between the failing call
// and this one. Where cleanup comes first, the caller saves the code and passes it in.
Error LastError(std::string_view context, DWORD code = ::GetLastError()) {
  ErrorKind kind = ErrorKind::kOther;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = ErrorKind::kNotFound;
  if (code == ERROR_ACCESS_DENIED) kind = ErrorKind::kPermission;
  return Error::System(context, static_cast<int>(code), win32::SystemMessage(code), kind);
}

// Sole owner of one kernel handle. Windows reports failure as null or as INVALID_HANDLE_VALUE
// depending on the call; both become null here, so one test covers them. A move empties its
// source, so that a handle is closed once.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h(o.h) { o.h = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Close();
      h = o.h;
      o.h = nullptr;
    }
    return *this;
  }
  ~Handle() { Close(); }
  void Close() {
    if (h) ::CloseHandle(h);
    h = nullptr;
  }
  explicit operator bool() const { return h != nullptr; }
};

// One argument quoted so that the child's command-line parser gives it back unchanged.
void AppendQuoted(std::wstring& cmd, const std::wstring& arg) {
  // An empty argument still needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal to the parser unless a quote follows them. Before a quote they are
    // doubled and one more escapes the quote itself: one backslash and a quote become three
    // backslashes and a quote.
    if (c == L'"')
      cmd.append(backslashes * 2 + 1, L'\\');
    else
      cmd.append(backslashes, L'\\');
    backslashes = 0;
    cmd += c;
  }
  cmd.append(backslashes * 2, L'\\');
  cmd += L'"';
}

std::wstring EnvironmentBlock(const EnvironmentList& env) {
  std::vector<std::wstring> entries;
  for (const auto& [k, v] : env) entries.push_back(win32::Widen(k) + L"=" + win32::Widen(v));
  // The system expects the block sorted by name, ignoring case.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  // The block ends with an empty string after the last entry, so A=1 and B=2 give A=1\0B=2\0\0.
  // With no entries, two nulls are still needed.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

class WinChild final : public ChildProcess {
 public:
  WinChild(Handle process, Handle job, DWORD pid, Handle stdin_w, Handle stdout_r, Handle stderr_r,
           std::function<void(std::string_view, bool)> on_line)
      : process_(std::move(process)),
        job_(std::move(job)),
        pid_(pid),
        stdin_(std::move(stdin_w)),
        on_line_(std::move(on_line)) {
    // Set before the threads start, because each of them lowers it when it ends.
    readers_left_ = 2;
    out_reader_ = std::thread([this, h = stdout_r.h] { Read(h, false); });
    // The reader thread closes this handle itself, so the parameter gives it up once the thread
    // exists.
    stdout_r.h = nullptr;
    err_reader_ = std::thread([this, h = stderr_r.h] { Read(h, true); });
    stderr_r.h = nullptr;
  }

  ~WinChild() override {
    // Ending the job ends the child and anything it started, which closes the pipes' write ends
    // and so ends the readers.
    if (job_) ::TerminateJobObject(job_.h, 137);
    if (Alive()) Kill();
    Wait(std::chrono::milliseconds(5000));
    // The readers use this object's members and callback, so they must have ended before anything
    // is destroyed. Until then the callback can still be called.
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
  }

  int Pid() const override { return static_cast<int>(pid_); }

  Error WriteStdin(std::string_view data, std::chrono::milliseconds timeout) override {
    // Held for the whole write including its time-out, so another write or CloseStdin waits until
    // this one is over.
    std::lock_guard lock(io_mu_);
    if (!stdin_) return Error::New("standard input closed");
    // Anonymous pipes have no time-outs: write from a helper thread and give up on it (closing
    // the handle ends that write) when the child does not read in time.
    struct Shared {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      DWORD error = 0;
    };
    // Shared ownership, and a copy of the data, because a writer that is given up on can still be
    // running after this call has returned.
    auto shared = std::make_shared<Shared>();
    std::string copy(data);
    // The writer owns its own handle, so that giving up on it never leaves a closed (and perhaps
    // reused) handle value in its hands; it ends when the child reads or goes away.
    HANDLE h = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), stdin_.h, ::GetCurrentProcess(), &h, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      return LastError("write to child");
    }
    std::thread writer([shared, copy = std::move(copy), h] {
      std::size_t off = 0;
      DWORD err = 0;
      while (off < copy.size()) {
        DWORD n = 0;
        // Pieces of at most 1 MiB keep the length within a DWORD: 2.5 MiB goes out as 1, 1 and
        // 0.5.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(copy.size() - off, 1 << 20));
        if (!::WriteFile(h, copy.data() + off, chunk, &n, nullptr)) {
          err = ::GetLastError();
          break;
        }
        off += n;
      }
      ::CloseHandle(h);
      std::lock_guard l(shared->mu);
      shared->done = true;
      shared->error = err;
      shared->cv.notify_all();
    });
    std::unique_lock l(shared->mu);
    // The flag is tested under the lock, so a writer that finished before the wait began is
    // noticed too.
    bool done = shared->cv.wait_for(l, timeout, [&] { return shared->done; });
    l.unlock();
    if (!done) {
      // Part of the data may already have gone out, so the stream cannot be continued; later
      // writes fail with "standard input closed".
      stdin_.Close();
      writer.detach();
      return Error::New("write to child timed out", ErrorKind::kTimeout);
    }
    // After the join the writer is gone, so its error can be read without the lock.
    writer.join();
    if (shared->error != 0) return LastError("write to child", shared->error);
    return {};
  }

  void CloseStdin() override {
    std::lock_guard lock(io_mu_);
    stdin_.Close();
  }

  bool Alive() override { return ::WaitForSingleObject(process_.h, 0) == WAIT_TIMEOUT; }

  std::optional<int> Wait(std::chrono::milliseconds timeout) override {
    // A negative time-out becomes 0, and the upper limit stays below INFINITE, so the wait is
    // always bounded.
    DWORD ms = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, 0x7FFFFFFF));
    if (::WaitForSingleObject(process_.h, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    // An empty result means the child has not ended in time; -1 means it has ended but its code
    // could not be read.
    if (!::GetExitCodeProcess(process_.h, &code)) return -1;
    return static_cast<int>(code);
  }

  // A console-less child cannot be asked to end; it is ended.
  void Terminate() override { Kill(); }
  void Kill() override {
    // Ends the child alone. Processes it started stay in the job until the destructor ends that.
    if (Alive()) ::TerminateProcess(process_.h, 137);
  }

  void DrainOutput(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(drain_mu_);
    // Returns without a sign when the time is up. The count reaches 0 only after every holder of
    // the pipes' write ends has closed them, which can be later than the child's own end.
    drain_cv_.wait_for(lock, timeout, [this] { return readers_left_ == 0; });
  }

 private:
  void Read(HANDLE h, bool is_stderr) {
    // Carries an unfinished line from one read to the next: "ab" followed by "c\n" is delivered as
    // "abc".
    std::string pending;
    char buf[16384];
    while (true) {
      DWORD n = 0;
      // ReadFile fails once the last write end is closed, which is the normal end of the stream.
      if (!::ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) break;
      for (DWORD i = 0; i < n; ++i) {
        char c = buf[i];
        if (c == '\n') {
          Deliver(pending, is_stderr);
          pending.clear();
          continue;
        }
        pending += c;
        if (pending.size() >= kMaxLine) {
          Deliver(pending, is_stderr);
          pending.clear();
        }
      }
    }
    // A last line without a newline is delivered before the count goes down, so a completed drain
    // means that all lines have been handed over.
    if (!pending.empty()) Deliver(pending, is_stderr);
    ::CloseHandle(h);
    std::lock_guard lock(drain_mu_);
    --readers_left_;
    drain_cv_.notify_all();
  }

  void Deliver(std::string_view line, bool is_stderr) {
    // Drops the carriage return of a CRLF ending. The callback below runs under the lock, so one
    // that blocks stops both streams and, once the pipes are full, the child as well.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::lock_guard lock(deliver_mu_);  // one line at a time, as on Linux
    if (on_line_) on_line_(line, is_stderr);
  }

  Handle process_, job_;
  DWORD pid_;
  Handle stdin_;
  std::function<void(std::string_view, bool)> on_line_;
  // io_mu_ guards stdin_, deliver_mu_ the callback, and drain_mu_ the count of readers.
  std::mutex io_mu_, deliver_mu_, drain_mu_;
  std::condition_variable drain_cv_;
  int readers_left_ = 0;
  std::thread out_reader_, err_reader_;
};

class WinLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>> Launch(const ChildSpec& spec) override {
    std::wstring program = win32::Widen(spec.program);
    if (program.empty()) return Error::New("child program path is empty or not UTF-8");

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_r = nullptr, in_w = nullptr, out_r = nullptr, out_w = nullptr, err_r = nullptr,
           err_w = nullptr;
    if (!::CreatePipe(&in_r, &in_w, &inherit, 0)) return LastError("create pipe");
    // Each pair is wrapped at once, so that every early return below closes what has been opened
    // so far.
    Handle hin_r(in_r), hin_w(in_w);
    if (!::CreatePipe(&out_r, &out_w, &inherit, 0)) return LastError("create pipe");
    Handle hout_r(out_r), hout_w(out_w);
    if (!::CreatePipe(&err_r, &err_w, &inherit, 0)) return LastError("create pipe");
    Handle herr_r(err_r), herr_w(err_w);
    // Only the child's ends are inherited.
    ::SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);

    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return LastError("create job object");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The child and what it starts end when the last handle to the job is closed, even if this
    // process ends without running destructors.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
      return LastError("set job limits");
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_r;
    si.StartupInfo.hStdOutput = out_w;
    si.StartupInfo.hStdError = err_w;
    // Restrict inheritance to the three pipe ends, so that no other handle of ours (sockets,
    // files opened by other threads) leaks into the child.
    std::vector<char> attr_buf;
    // The attribute list keeps a pointer to this array, so the array must live until the list is
    // deleted after CreateProcessW.
    HANDLE inherited[3] = {in_r, out_w, err_w};
    // The first call is made only to learn the size; it is expected to fail and to set attr_size.
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    bool have_list = false;
    if (attr_size > 0) {
      attr_buf.resize(attr_size);
      auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
      if (::InitializeProcThreadAttributeList(list, 1, 0, &attr_size)) {
        if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                        sizeof inherited, nullptr, nullptr)) {
          si.lpAttributeList = list;
          have_list = true;
        } else {
          ::DeleteProcThreadAttributeList(list);
        }
      }
    }

    std::wstring cmd;
    // The program is also the first argument, as children expect. CreateProcessW gets its path
    // separately and so does not have to find it in the command line.
    AppendQuoted(cmd, program);
    for (const auto& a : spec.args) {
      cmd += L' ';
      AppendQuoted(cmd, win32::Widen(a));
    }
    std::wstring env = EnvironmentBlock(spec.environment);
    // Suspended, so that the child cannot start anything of its own before it belongs to the job.
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (have_list) flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION pi{};
    BOOL created = ::CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags,
                                    env.data(), nullptr, &si.StartupInfo, &pi);
    // Saved now, because deleting the attribute list could overwrite the thread's last error.
    DWORD create_error = created ? 0 : ::GetLastError();
    if (have_list) {
      ::DeleteProcThreadAttributeList(
          reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data()));
    }
    if (!created) return LastError("start " + spec.program, create_error);
    Handle process(pi.hProcess), thread(pi.hThread);
    // On failure the child is still suspended and is ended before it has run any of its code.
    if (!::AssignProcessToJobObject(job.h, pi.hProcess)) {
      DWORD e = ::GetLastError();
      ::TerminateProcess(pi.hProcess, 1);
      return LastError("assign child to job", e);
    }
    ::ResumeThread(pi.hThread);
    // Our copies of the child's ends must go: an open write end here would keep the readers from
    // ever seeing the end of the output.
    hin_r.Close();
    hout_w.Close();
    herr_w.Close();
    return std::unique_ptr<ChildProcess>(
        new WinChild(std::move(process), std::move(job), pi.dwProcessId, std::move(hin_w),
                     std::move(hout_r), std::move(herr_r), spec.on_line));
  }
};

bool SidIs(PSID sid, const wchar_t* sddl) {
  PSID other = nullptr;
  // Text that cannot be converted counts as no match, so a failure never makes an account
  // privileged.
  if (!::ConvertStringSidToSidW(sddl, &other)) return false;
  bool same = ::EqualSid(sid, other) != FALSE;
  ::LocalFree(other);
  return same;
}

bool SameAsProcessUser(PSID sid) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  Handle t(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<char> buf(size);
  // The call before this one only fetches the size, as the SID is stored behind the TOKEN_USER
  // structure. Any failure answers no.
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return false;
  return ::EqualSid(sid, reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid) != FALSE;
}

// SYSTEM, Administrators, TrustedInstaller, or the account this process runs as.
bool PrivilegedOrSelf(PSID sid) {
  return SidIs(sid, L"S-1-5-18") || SidIs(sid, L"S-1-5-32-544") ||
         SidIs(sid, L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464") ||
         SameAsProcessUser(sid);
}

}  // namespace

ProcessLauncher& SystemProcessLauncher() {
  // Never destroyed, so it stays usable while other static objects are torn down.
  static WinLauncher* launcher = new WinLauncher();
  return *launcher;
}

EnvironmentList CurrentEnvironment() {
  EnvironmentList out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return out;
  // The block is a run of null-terminated strings closed by an empty one. Each is split at its
  // first "=" after the first character, so A=b=c gives the name A and the value b=c.
  for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
    std::wstring_view entry(p);
    // Names of hidden per-drive entries start with "=".
    auto eq = entry.find(L'=', 1);
    if (entry.empty() || entry[0] == L'=' || eq == std::wstring_view::npos) continue;
    out.emplace_back(win32::Narrow(entry.substr(0, eq)), win32::Narrow(entry.substr(eq + 1)));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

// An empty error means that the file passed. A failure to read the attributes or the security data
// is returned as an error, not taken as a pass.
Error CheckProgramFileTrusted(const std::string& path) {
  std::wstring wpath = win32::Widen(path);
  if (wpath.empty()) return Error::New("core program path is empty or not UTF-8");
  DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return LastError("core program");
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Error::New("core program is not a regular file");

  // Owner and dacl point into the descriptor, so only sd is freed, and not before the last check
  // is done.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD r = ::GetNamedSecurityInfoW(wpath.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    nullptr, &dacl, nullptr, &sd);
  if (r != ERROR_SUCCESS) return LastError("core program security", r);
  struct Free {
    PSECURITY_DESCRIPTOR p;
    ~Free() { ::LocalFree(p); }
  } free_sd{sd};
  if (owner == nullptr || !PrivilegedOrSelf(owner)) {
    return Error::New("core program is owned by another user", ErrorKind::kPermission);
  }
  // A null list gives everyone full access, unlike an empty list, which gives access to nobody.
  if (dacl == nullptr) {
    return Error::New("core program is writable by other users", ErrorKind::kPermission);
  }
  // Besides writing and deleting, this covers the rights to change the access list or the owner,
  // since their holder could grant itself the rest.
  constexpr ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER |
                                    DELETE | GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    // Inherit-only entries apply to children of an object and not to the object itself, so they
    // say nothing about this file.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
      continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // An entry that lets ordinary users read and run the file is passed over here; one that also
    // holds FILE_WRITE_DATA goes on to the account check.
    if ((allowed->Mask & kChanging) == 0) continue;
    // The SID is stored in place at the end of the entry, so the address of its first field is the
    // SID.
    if (!PrivilegedOrSelf(reinterpret_cast<PSID>(&allowed->SidStart))) {
      return Error::New("core program is writable by other users", ErrorKind::kPermission);
    }
  }
  return {};
}

}  // namespace korvix::platform
