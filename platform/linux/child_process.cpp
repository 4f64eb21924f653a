/*
 * Starts a program with its three standard streams on pipes, then lets the caller feed, signal and
 * await it while its output arrives line by line. Launch checks the spec and queues it for one
 * Spawner thread, which forks and hands back the pipe ends that a LinuxChild then owns. Each child
 * has a reader thread that calls on_line. Separate locks guard the input descriptor, the reaped
 * state with signalling, and the end of output. Exit and end of output are independent events, so
 * a caller that needs the last lines calls DrainOutput after Wait.
 */
#include "korvix/platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace korvix::platform {
namespace {

// Longest piece passed to on_line. A line of 150000 bytes arrives as pieces of 65536, 65536 and
// 18928 bytes.
constexpr std::size_t kMaxLine = 64 * 1024;

// Takes the error number as an argument because cleanup calls made before the report may overwrite
// errno.
Error Sys(std::string_view context, int e) { return Error::System(context, e, ::strerror(e)); }

// Resetting to -1 makes a second call do nothing, which lets close_all run after some of the ends
// are already closed.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A result of -1, from an old kernel or old headers, is not fatal: Wait then falls back to short
// sleeps.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Folds both ways of ending into one number, as shells do: exit 7 gives 7, and death by SIGKILL
// (9) gives 128 + 9 = 137. A program that itself exits with 137 looks the same.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Closes descriptors first..last (last -1: all above first); async-signal-safe.
void CloseRange(int first, int last, int max_fd) {
  // Neighbouring kept descriptors leave an empty gap: after keeping 3, with 4 kept next, the call
  // is for 4..3 and must close nothing.
  if (last >= 0 && last < first) return;
#ifdef SYS_close_range
  unsigned hi = last < 0 ? ~0U : static_cast<unsigned>(last);
  // Headers may know the call while the running kernel does not; a failure falls through to the
  // loop.
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), hi, 0) == 0) return;
#endif
  int end = last < 0 ? max_fd - 1 : std::min(last, max_fd - 1);
  for (int fd = first; fd <= end; ++fd) ::close(fd);
}

// Plain numbers with no destructor: whoever receives a Spawned must close its three descriptors
// and reap its pid.
struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;
};

// Everything the forked child needs, prepared before the fork: the child may only make
// async-signal-safe calls.
struct ExecPlan {
  std::vector<std::string> strings;
  std::vector<char*> argv, envp;
  explicit ExecPlan(const ChildSpec& spec) {
    // argv and envp point into these strings, so all of them are added before the first pointer is
    // taken; later growth could move them. For the same reason a copied plan would still point
    // into the original.
    strings.reserve(1 + spec.args.size() + spec.environment.size());
    strings.push_back(spec.program);
    for (const auto& a : spec.args) strings.push_back(a);
    for (const auto& [k, v] : spec.environment) strings.push_back(k + "=" + v);
    // Program and arguments come first in strings. With args {"-c", "exit 7"} n_args is 3, so
    // indexes 0 to 2 go to argv and the rest to envp.
    std::size_t n_args = 1 + spec.args.size();
    for (std::size_t i = 0; i < strings.size(); ++i) {
      (i < n_args ? argv : envp).push_back(strings[i].data());
    }
    // execve finds the end of both arrays by their null pointer.
    argv.push_back(nullptr);
    envp.push_back(nullptr);
  }
};

// Returns once the child has either become the program or failed to, so a missing or
// non-executable file is an error here and not an early exit code. The fourth pipe, report,
// carries the child's errno back.
Result<Spawned> ForkExec(const ChildSpec& spec) {
  ExecPlan plan(spec);
  std::vector<int> keep_fds = spec.inherit_fds;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err, report}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  };
  // Close-on-exec matters most for report: a successful exec closes the child's write end, and
  // that end of file is the parent's sign of success.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return Sys("create pipes", e);
  }
  struct rlimit rl {};
  // Worked out before the fork for the fallback loop in CloseRange. An unlimited or very large
  // limit is replaced by 65536 so that the loop stays affordable.
  int max_fd = (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
                rl.rlim_cur < 1048576)
                   ? static_cast<int>(rl.rlim_cur)
                   : 65536;
  // The report pipe has to survive the closing of descriptors below, or an exec failure could not
  // be told. Sorting and removing duplicates lets the child walk the gaps in one pass.
  keep_fds.push_back(report[1]);
  std::sort(keep_fds.begin(), keep_fds.end());
  keep_fds.erase(std::unique(keep_fds.begin(), keep_fds.end()), keep_fds.end());
  // Taken before the fork so the child can compare it with getppid. A parent that died before
  // prctl took effect would send no death signal, and the changed parent pid reveals that case.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    close_all();
    return Sys("fork", e);
  }
  if (pid == 0) {
    // The child: tie its life to ours, then become the program.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    // The signal mask and ignored signals survive exec, so both are reset here; otherwise the
    // program could start deaf to SIGTERM.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) {
      // The dispositions of SIGKILL and SIGSTOP cannot be changed.
      if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
    }
    int report_fd = report[1];
    // The copies made by dup2 do not carry close-on-exec, so the three streams stay open in the
    // program.
    if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) {
      int e = errno;
      (void)!::write(report_fd, &e, sizeof e);
      ::_exit(127);
    }
    // No descriptor of ours reaches the program but its three streams, the inherited ones and
    // the report pipe (which closes at exec).
    int from = 3;
    // Closes the gaps between kept descriptors. With 5 and 9 kept, the calls cover 3..4, 6..8 and
    // then everything from 10 up.
    for (int fd : keep_fds) {
      CloseRange(from, fd - 1, max_fd);
      // Inherited descriptors may have been opened close-on-exec, so the flag is cleared. The
      // report pipe keeps it.
      if (fd != report_fd) ::fcntl(fd, F_SETFD, 0);
      from = fd + 1;
    }
    CloseRange(from, -1, max_fd);
    ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    int e = errno;
    (void)!::write(report_fd, &e, sizeof e);
    ::_exit(127);
  }
  // The parent gives up the child's ends. Holding report[1] would make the read below wait
  // forever, and holding out[1] or err[1] would keep the reader from seeing end of file.
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  CloseFd(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  CloseFd(report[0]);
  // Any bytes are the errno of a failed step in the child; 0 means that the pipe closed without a
  // report.
  if (n > 0) {
    int status = 0;
    // The failed child is reaped here because no LinuxChild will exist to do it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    close_all();
    return Sys("start " + spec.program, child_errno);
  }
  Spawned s;
  s.pid = pid;
  s.stdin_fd = in[1];
  s.stdout_fd = out[0];
  s.stderr_fd = err[0];
  // These three ends now belong to the caller.
  in[1] = out[0] = err[0] = -1;
  return s;
}

// One long-lived thread forks every child: the parent-death signal is sent when the thread
// that forked the child ends, and the threads that ask for children are short-lived.
class Spawner {
 public:
  Spawner() {
    // The detached thread uses this for as long as it runs, so a Spawner must never be destroyed.
    std::thread([this] { Loop(); }).detach();
  }

  // Blocks until the fork thread has finished the job, which is why the job can hold a bare
  // pointer to the caller's spec.
  Result<Spawned> Spawn(const ChildSpec& spec) {
    // Shared with Loop, so the promise stays alive until set_value has returned even if the caller
    // wakes and leaves first.
    auto job = std::make_shared<Job>();
    job->spec = &spec;
    auto done = job->result.get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back(job);
    }
    cv_.notify_one();
    return done.get();
  }

 private:
  struct Job {
    const ChildSpec* spec;
    std::promise<Result<Spawned>> result;
  };
  void Loop() {
    while (true) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        job = queue_.front();
        queue_.pop_front();
      }
      // Runs without the lock, so other callers can queue meanwhile. Jobs are still handled one at
      // a time, in order of arrival.
      job->result.set_value(ForkExec(*job->spec));
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> queue_;
};

Spawner& TheSpawner() {
  static Spawner* s = new Spawner();  // never destroyed: its thread lives as long as the process
  return *s;
}

// Owns the child and its pipes. on_line is called on the reader thread, so it must not destroy
// this object: the destructor joins that thread.
class LinuxChild final : public ChildProcess {
 public:
  LinuxChild(Spawned s, std::function<void(std::string_view, bool)> on_line)
      : pid_(s.pid), stdin_fd_(s.stdin_fd), on_line_(std::move(on_line)) {
    pidfd_ = PidfdOpen(pid_);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    ::fcntl(stdin_fd_, F_SETFL, ::fcntl(stdin_fd_, F_GETFL) | O_NONBLOCK);
    // Started last because Read uses wake_ and on_line_ at once. It takes over both output
    // descriptors and closes them itself.
    reader_ = std::thread([this, out = s.stdout_fd, err = s.stderr_fd] { Read(out, err); });
  }

  // Can take about 5.5 seconds: up to 5 for a killed child to be reaped and half a second for
  // output. on_line may still be called until the join, so whatever it uses must live until then.
  ~LinuxChild() override {
    if (Alive()) {
      Kill();
      Wait(std::chrono::milliseconds(5000));
    }
    // Lines already written are delivered; a descendant holding the pipes open cannot keep the
    // reader alive past this.
    DrainOutput(std::chrono::milliseconds(500));
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (reader_.joinable()) reader_.join();
    CloseFd(stdin_fd_);
    CloseFd(pidfd_);
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
  }

  int Pid() const override { return pid_; }

  // The descriptor is non-blocking, so a full pipe gives EAGAIN and the wait happens in poll,
  // against one deadline for the whole call. After an error or timeout, part of the data may
  // already have been written.
  Error WriteStdin(std::string_view data, std::chrono::milliseconds timeout) override {
    std::lock_guard lock(io_mu_);
    if (stdin_fd_ < 0) return Error::New("standard input closed");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A child that has gone away raises SIGPIPE on the writing thread: hold it and take it back.
    sigset_t pipe_set, old;
    ::sigemptyset(&pipe_set);
    ::sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    Error result;
    while (!data.empty()) {
      ssize_t n = ::write(stdin_fd_, data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        result = Sys("write to child", errno);
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result = Error::New("write to child timed out", ErrorKind::kTimeout);
        break;
      }
      struct pollfd p {
        stdin_fd_, POLLOUT, 0
      };
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
    struct timespec zero {};
    // Pending SIGPIPEs are consumed without waiting, before the old mask returns; unblocking first
    // would deliver them.
    while (::sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return result;
  }

  // Shares io_mu_ with WriteStdin, so it waits for a write in progress. The child sees end of
  // input once no other write end is open.
  void CloseStdin() override {
    std::lock_guard lock(io_mu_);
    CloseFd(stdin_fd_);
  }

  // Asking also reaps a child that has exited and stores its code, which a later Wait then
  // returns.
  bool Alive() override { return !Reap(false); }

  std::optional<int> Wait(std::chrono::milliseconds timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      // Checked before the deadline, so a zero timeout still returns the code of a child that has
      // ended. The value is -1 if the code was lost.
      if (Reap(false)) return exit_code_;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      // A pidfd becomes readable when its process exits, so this wakes at once; without one, the
      // state is checked every 5 ms at most.
      if (pidfd_ >= 0) {
        struct pollfd p {
          pidfd_, POLLIN, 0
        };
        ::poll(&p, 1, static_cast<int>(left.count()));
      } else {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
      }
    }
  }

  void Terminate() override { Signal(SIGTERM); }
  void Kill() override { Signal(SIGKILL); }

  // Returns on the end of output or on timeout, without saying which.
  void DrainOutput(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(drain_mu_);
    drain_cv_.wait_for(lock, timeout, [this] { return reader_done_; });
  }

 private:
  // True once the child has exited (and was reaped).
  bool Reap(bool block) {
    // Held across waitpid and the update of reaped_. Signal takes the same lock, so the pid cannot
    // be released between its check and its kill.
    std::lock_guard lock(state_mu_);
    if (reaped_) return true;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
      reaped_ = true;
      exit_code_ = ExitCodeOf(status);
    } else if (r < 0 && errno == ECHILD) {
      reaped_ = true;  // someone else reaped it; its code is lost
    }
    return reaped_;
  }

  void Signal(int sig) {
    std::lock_guard lock(state_mu_);
    if (reaped_) return;  // the pid may already belong to another process
    ::kill(pid_, sig);
  }

  void Read(int out_fd, int err_fd) {
    std::string pending[2];
    int fds[2] = {out_fd, err_fd};
    char buf[16384];
    while (fds[0] >= 0 || fds[1] >= 0) {
      // poll skips negative descriptors, so a stream that has ended stays in the array as -1.
      struct pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int r = ::poll(p, 3, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[2].revents & POLLIN)) break;
      for (int k = 0; k < 2; ++k) {
        // Any event leads to a read, including a hang-up: data still in the pipe comes first, then
        // the 0 that ends the stream.
        if (fds[k] < 0 || p[k].revents == 0) continue;
        ssize_t n = ::read(fds[k], buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          // Text after the last newline still counts as a line.
          if (!pending[k].empty()) Deliver(pending[k], k == 1);
          pending[k].clear();
          CloseFd(fds[k]);
          continue;
        }
        Split(pending[k], std::string_view(buf, static_cast<std::size_t>(n)), k == 1);
      }
    }
    CloseFd(fds[0]);
    CloseFd(fds[1]);
    // Set after the last delivery, so a DrainOutput that sees the flag knows every on_line call
    // has returned.
    std::lock_guard lock(drain_mu_);
    reader_done_ = true;
    drain_cv_.notify_all();
  }

  // pending keeps an unfinished line between reads, one per stream, so output and error text never
  // mix within a line.
  void Split(std::string& pending, std::string_view data, bool is_stderr) {
    for (char c : data) {
      if (c == '\n') {
        Deliver(pending, is_stderr);
        pending.clear();
      } else {
        pending += c;
        if (pending.size() >= kMaxLine) {
          Deliver(pending, is_stderr);
          pending.clear();
        }
      }
    }
  }

  void Deliver(std::string_view line, bool is_stderr) {
    // Drops one carriage return, so "crlf\r\n" and "crlf\n" both give "crlf".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (on_line_) on_line_(line, is_stderr);
  }

  const pid_t pid_;
  int stdin_fd_;
  int pidfd_ = -1;
  // The destructor writes to this pipe to end Read while a descendant still holds the output pipes
  // open.
  int wake_[2] = {-1, -1};
  std::function<void(std::string_view, bool)> on_line_;
  std::mutex io_mu_;
  std::mutex state_mu_;
  // Changes once, under state_mu_, together with the exit code; neither changes afterwards.
  bool reaped_ = false;
  int exit_code_ = -1;
  std::mutex drain_mu_;
  std::condition_variable drain_cv_;
  bool reader_done_ = false;
  std::thread reader_;
};

class LinuxLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>> Launch(const ChildSpec& spec) override {
    // execve does not search PATH, so a bare name would be taken relative to the current folder.
    if (spec.program.empty() || spec.program[0] != '/') {
      return Error::New("child program must be an absolute path", ErrorKind::kInvalidArgument);
    }
    for (int fd : spec.inherit_fds) {
      // Numbers 0 to 2 are refused because the child replaces them with its pipes.
      if (fd < 3 || ::fcntl(fd, F_GETFD) < 0) {
        return Error::New("descriptor to inherit is not open", ErrorKind::kInvalidArgument);
      }
    }
    auto spawned = TheSpawner().Spawn(spec);
    if (!spawned.ok()) return spawned.error();
    return std::unique_ptr<ChildProcess>(new LinuxChild(spawned.value(), spec.on_line));
  }
};

}  // namespace

ProcessLauncher& SystemProcessLauncher() {
  static LinuxLauncher* launcher = new LinuxLauncher();
  return *launcher;
}

EnvironmentList CurrentEnvironment() {
  EnvironmentList out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // Splits at the first '=', so "A=b=c" gives "A" and "b=c". Entries with no '=' or an empty
    // name are skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

// Links are resolved first, so the type, owner and mode checked are those of the file finally
// reached. Only that file is examined, not the folders above it.
Error CheckProgramFileTrusted(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    int e = errno;
    return Error::System("core program", e, ::strerror(e),
                         e == ENOENT ? ErrorKind::kNotFound : ErrorKind::kOther);
  }
  struct stat st {};
  if (::stat(resolved, &st) != 0) return Sys("core program", errno);
  if (!S_ISREG(st.st_mode)) return Error::New("core program is not a regular file");
  // With an access list the group bits are its mask, so they also bound every named entry.
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return Error::New("core program is owned by another user", ErrorKind::kPermission);
  }
  // Mode 0775 has the group write bit and is refused; 0755 has neither bit and passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error::New("core program is writable by other users", ErrorKind::kPermission);
  }
  return {};
}

}  // namespace korvix::platform
