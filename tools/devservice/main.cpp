// korvix-devservice: the stand-in service API as one command (see README.md).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/devservice/devservice.h"

// Builds the options from defaults, then the environment, then the arguments, starts the service
// and sleeps until a stop signal arrives. A later source overrides an earlier one, so --nodes wins
// over the environment variable. The exit status is 2 for bad usage, 1 when the service cannot
// start and 0 after a normal stop.
int main(int argc, char** argv) {
  korvix::devservice::Options options;
  options.keyFile = KORVIX_DEFAULT_KEY_FILE;
  // A long node list for measurements: KORVIX_DEVSERVICE_NODES=N (or --nodes N) generated nodes.
  auto nodeCount = [](const char* text) -> std::size_t {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    // Rejects text without digits, trailing characters as in "12x", and numbers over the limit. A
    // value too large for the type is returned as its maximum and so fails the limit too.
    if (end == text || *end != '\0' || n > 10000000) {
      std::fprintf(stderr, "devservice: the node count must be a number up to 10000000: %s\n",
                   text);
      std::exit(2);
    }
    return static_cast<std::size_t>(n);
  };
  if (const char* n = std::getenv("KORVIX_DEVSERVICE_NODES"); n != nullptr && *n != '\0') {
    options.generatedNodes = nodeCount(n);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the following argument as the option's value and moves the shared index past it, so
    // the loop does not read it as an option.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "devservice: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      options.port = std::atoi(next().c_str());
    } else if (arg == "--ca-dir") {
      options.caFolder = next();
    } else if (arg == "--key-file") {
      options.keyFile = next();
    } else if (arg == "--email-code") {
      options.emailCode = next();
    } else if (arg == "--nodes") {
      options.generatedNodes = nodeCount(next().c_str());
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else {
      std::fprintf(stderr,
                   "usage: korvix-devservice --ca-dir DIR [--port N] [--key-file FILE] "
                   "[--email-code CODE] [--nodes N] [--quiet]\n");
      return 2;
    }
  }
  // The server's threads must not take the stop signals; this thread waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  // Blocked before start(), because new threads inherit the signal mask of the thread that creates
  // them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  korvix::devservice::DevService service;
  const std::string error = service.start(options);
  if (!error.empty()) {
    std::fprintf(stderr, "devservice: %s\n", error.c_str());
    return 1;
  }
  int signal = 0;
  // Stopping from ordinary code after this wait avoids the narrow limits on what a signal handler
  // may call.
  sigwait(&stopSignals, &signal);
  service.stop();
  return 0;
}
