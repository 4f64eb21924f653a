#include "korvix/platform/elevation_prompt.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "pkexec.h"
#include "spawn_util.h"

extern char** environ;

namespace korvix::platform {
namespace linux_backend {
namespace {

// The kernel's short name of a process: the file name it last executed, cut to 15 bytes.
std::string CommandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class PkexecPrompt final : public ElevationPrompt {
 public:
  PkexecPrompt(std::string launcher, std::chrono::milliseconds interval,
               std::chrono::milliseconds limit)
      : launcher_(std::move(launcher)), interval_(interval), limit_(limit) {}

  PromptOutcome RunElevated(const std::string& program,
                            const std::vector<std::string>& args) override {
    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0) return PromptOutcome::kFailed;
    SpawnFileActions fa;
    ::posix_spawn_file_actions_adddup2(&fa.actions, lifeline[0], 0);
    ::posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
    SpawnAttributes attr;
    // Without an agent in the session, pkexec asks on the controlling terminal itself (as
    // pkttyagent would); with neither, it refuses.
    std::vector<std::string> all{"pkexec", program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = ArgvOf(all);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, launcher_.c_str(), &fa.actions, &attr.attr, argv.data(), environ);
    ::close(lifeline[0]);
    if (rc != 0) {
      ::close(lifeline[1]);
      return PromptOutcome::kFailed;
    }
    // pkexec stays itself while its prompt is open and becomes the program once the user has
    // agreed; it ends with 126 when the user dismisses the prompt and 127 when it is not
    // authorized (a failed password, no agent to ask with) or cannot run the program.
    const std::string launcher_name = CommandName(pid);
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    while (true) {
      int status = 0;
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        ::close(lifeline[1]);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 126) return PromptOutcome::kCancelled;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return PromptOutcome::kRefused;
        return PromptOutcome::kFailed;
      }
      if (done < 0 && errno != EINTR) {
        ::close(lifeline[1]);
        return PromptOutcome::kFailed;
      }
      const std::string now = CommandName(pid);
      if (!now.empty() && now != launcher_name && now != "pkexec" &&
          BaseName(program).rfind(now, 0) == 0) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          lifelines_.push_back(lifeline[1]);
        }
        ReapLater(pid);
        return PromptOutcome::kStarted;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        // Whatever becomes of it later ends at once: its lifeline is closed.
        ::close(lifeline[1]);
        ReapLater(pid);
        return PromptOutcome::kFailed;
      }
      std::this_thread::sleep_for(interval_);
    }
  }

  std::size_t ReleaseLifelines() override {
    std::lock_guard<std::mutex> lock(mu_);
    const std::size_t n = lifelines_.size();
    for (int fd : lifelines_) ::close(fd);
    lifelines_.clear();
    return n;
  }

 private:
  const std::string launcher_;
  const std::chrono::milliseconds interval_, limit_;
  std::mutex mu_;
  std::vector<int> lifelines_;
};

}  // namespace

std::unique_ptr<ElevationPrompt> MakePkexecPrompt(std::string launcher,
                                                  std::chrono::milliseconds interval,
                                                  std::chrono::milliseconds limit) {
  return std::make_unique<PkexecPrompt>(std::move(launcher), interval, limit);
}

}  // namespace linux_backend

ElevationPrompt& SystemElevationPrompt() {
  using namespace std::chrono_literals;
  // A user may take a while to answer; a prompt left open for ten minutes counts as failed.
  static ElevationPrompt* prompt =
      linux_backend::MakePkexecPrompt(linux_backend::kPkexecPath, 50ms, 10min).release();
  return *prompt;
}

}  // namespace korvix::platform
