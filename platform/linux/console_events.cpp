/*
 * Turns signals and the closing of standard input into events that one thread can wait for. The
 * handler does no more than write the signal number to a pipe, and Wait polls that pipe, with
 * standard input beside it when that is a pipe too. The global write descriptor links the two and
 * also marks the single subscription, which the destructor gives up.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "korvix/platform/console_events.h"

namespace korvix::platform {
namespace {

// Written by the signal handler: the signal number as one byte.
std::atomic<int> g_pipe_write{-1};

void OnSignal(int sig) {
  int fd = g_pipe_write.load();
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(sig);
    // The interrupted code may be about to read errno, so the write must not change it. The pipe
    // is non-blocking, so a full one cannot stall the handler.
    const int saved = errno;
    (void)!::write(fd, &b, 1);
    errno = saved;
  }
}

class LinuxConsoleEvents final : public ConsoleEvents {
 public:
  LinuxConsoleEvents(int rd, int wr, bool watch_stdin) : rd_(rd), wr_(wr), stdin_(watch_stdin) {}
  // Default handling returns first, so later signals no longer enter OnSignal; the descriptor is
  // then withdrawn before it is closed.
  ~LinuxConsoleEvents() override {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    g_pipe_write.store(-1);
    ::close(rd_);
    ::close(wr_);
  }

  ConsoleEvent Wait() override {
    while (true) {
      pollfd fds[2] = {{rd_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      // A count of 1 leaves standard input out altogether.
      int n = ::poll(fds, stdin_ ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return ConsoleEvent::kTermination;
      }
      if (fds[0].revents & POLLIN) {
        unsigned char sig = 0;
        if (::read(rd_, &sig, 1) == 1) {
          return sig == SIGINT ? ConsoleEvent::kInterrupt : ConsoleEvent::kTermination;
        }
      }
      // Bytes on standard input are read and thrown away; only its end or a real read error counts
      // as an event.
      if (stdin_ && fds[1].revents) {
        char buf[256];
        ssize_t r = ::read(STDIN_FILENO, buf, sizeof(buf));
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
          return ConsoleEvent::kTermination;  // the lifeline was closed
        }
      }
    }
  }
  void ServeReturned() override {}

 private:
  int rd_, wr_;
  bool stdin_;
};

}  // namespace

Result<std::unique_ptr<ConsoleEvents>> SubscribeConsoleEvents() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
    int e = errno;
    return Error::System("console events", e, ::strerror(e));
  }
  int expected = -1;
  // Succeeds only while the value is -1, which allows one subscriber. The descriptor is published
  // before the handlers are installed, so the first signal already has a pipe to go to.
  if (!g_pipe_write.compare_exchange_strong(expected, p[1])) {
    ::close(p[0]);
    ::close(p[1]);
    return Error::New("console events: already subscribed");
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  ::sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  struct stat st {};
  // Only a pipe is watched. Standard input from /dev/null would report its end at once and look
  // like a termination.
  const bool lifeline = ::fstat(STDIN_FILENO, &st) == 0 && S_ISFIFO(st.st_mode);
  return std::unique_ptr<ConsoleEvents>(new LinuxConsoleEvents(p[0], p[1], lifeline));
}

}  // namespace korvix::platform
