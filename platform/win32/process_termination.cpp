/*
 * Ends a process by id and tells whether a process belongs to the same user and session as this
 * one. Terminate separates a process that was already gone from one that could not be ended, and
 * then waits a bounded time for the end. SameUserAndSession compares session ids first and then
 * the user SIDs that TokenUser copies out of both tokens. Neither method calls the other, so a
 * caller that wants the ownership check has to make it before Terminate.
 */
#include "korvix/platform/process_termination.h"

#include <windows.h>

#include <vector>

namespace korvix::platform {
namespace {

// The user of a process's token, copied; empty when it cannot be read.
std::vector<BYTE> TokenUser(HANDLE process) {
  std::vector<BYTE> out;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return out;
  // The first call has no buffer and is expected to fail; it only reports the size needed.
  DWORD size = 0;
  ::GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  if (size > 0) {
    // The SID pointer in the TOKEN_USER points into this same buffer, so the vector may be moved
    // but not copied, and must outlive each use of the SID.
    out.resize(size);
    if (!::GetTokenInformation(token, ::TokenUser, out.data(), size, &size)) out.clear();
  }
  ::CloseHandle(token);
  return out;
}

class Win32ProcessTerminator final : public ProcessTerminator {
 public:
  TerminateOutcome Terminate(uint32_t pid, std::chrono::milliseconds wait) override {
    if (pid == 0) return TerminateOutcome::kGone;
    // SYNCHRONIZE is what the waits below need; PROCESS_TERMINATE alone would not allow them.
    HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    if (!h) {
      return ::GetLastError() == ERROR_INVALID_PARAMETER ? TerminateOutcome::kGone
                                                         : TerminateOutcome::kFailed;
    }
    // A process that has ended already has nothing left to end (and Wine would report success).
    if (::WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
      ::CloseHandle(h);
      return TerminateOutcome::kGone;
    }
    if (!::TerminateProcess(h, 0)) {
      // It may have ended in between: then it refuses to be terminated.
      const bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
      ::CloseHandle(h);
      return ended ? TerminateOutcome::kGone : TerminateOutcome::kFailed;
    }
    // Brings the wait into 0 to 0x7FFFFFFF ms, about 24.8 days: -5 becomes 0, and a huge value
    // cannot wrap in the cast or turn into INFINITE.
    const long long ms = wait.count() < 0 ? 0 : wait.count();
    ::WaitForSingleObject(h, static_cast<DWORD>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms));
    ::CloseHandle(h);
    return TerminateOutcome::kTerminated;
  }

  bool SameUserAndSession(uint32_t pid) override {
    DWORD mine = 0, theirs = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &mine) ||
        !::ProcessIdToSessionId(pid, &theirs) || mine != theirs) {
      return false;
    }
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return false;
    std::vector<BYTE> them = TokenUser(h);
    ::CloseHandle(h);
    std::vector<BYTE> me = TokenUser(::GetCurrentProcess());
    // A token that cannot be read counts as another user, so doubt gives false.
    if (them.empty() || me.empty()) return false;
    return ::EqualSid(reinterpret_cast<TOKEN_USER*>(them.data())->User.Sid,
                      reinterpret_cast<TOKEN_USER*>(me.data())->User.Sid) != FALSE;
  }
};

}  // namespace

ProcessTerminator& SystemProcessTerminator() {
  static Win32ProcessTerminator* terminator = new Win32ProcessTerminator();  // never destroyed
  return *terminator;
}

}  // namespace korvix::platform
