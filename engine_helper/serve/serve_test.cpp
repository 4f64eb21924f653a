/*
 * Runs serve mode in-process against a real loopback socket and a temporary folder, with engine
 * building, recovery and console events replaced by lambdas. Lab builds a complete dependency set
 * whose defaults let start-up succeed; a test changes what it needs and then calls PlatformServe.
 * The success test follows the order of endpoint record, connection, console event and record
 * deletion, and the failure tests look at the error returned and at what is left on disk. Asset
 * lookup and the marker writer are called directly, without a Lab.
 */
#include "engine_helper/serve/serve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "korvix/platform/fake/known_folders.h"
#include "korvix/platform/host_paths.h"
#include "tests/support/temp_folder.h"

namespace korvix::serve {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// A file that is missing or cannot be opened gives "", not a failure, so the polling loop in the
// first test treats "not there yet" and "still empty" alike. Binary mode keeps newline translation
// from hiding a difference.
std::string ReadAll(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Missing parent folders are created first, since an output stream makes none. The temporary
// stream closes at the end of its statement, so the text is on disk before the caller goes on.
void WriteFile(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Console events that the test fires by hand.
class ManualEvents : public platform::ConsoleEvents {
 public:
  explicit ManualEvents(std::shared_future<void> fired, std::function<void()> on_returned)
      : fired_(std::move(fired)), on_returned_(std::move(on_returned)) {}
  // Blocks until the promise in Lab is set, and returns at once on later calls because a shared
  // future stays ready.
  platform::ConsoleEvent Wait() override {
    fired_.wait();
    return platform::ConsoleEvent::kInterrupt;
  }
  void ServeReturned() override { on_returned_(); }

 private:
  std::shared_future<void> fired_;
  std::function<void()> on_returned_;
};

// The lambdas capture `this` and read the members when they are called, so a test may change
// `journal` or `recover_result` after construction. For the same reason a Lab must stay in place
// and outlive the PlatformServe call that uses it.
struct Lab {
  test_support::TempFolder tmp{"korvix-serve-"};
  platform::fake::FakeKnownFolders folders;
  std::ostringstream err;
  std::promise<void> fire;
  // Must be declared after `fire`, from which it is initialised. A promise hands out its future
  // once, so it is shared here and each ManualEvents takes a copy.
  std::shared_future<void> fired = fire.get_future().share();
  bool record_gone_when_released = false;
  bool pending_seen = false;
  std::string journal = "journal";
  Error recover_result;
  ServeDeps deps;

  // Has to agree with what UserFolder derives from the "roaming" folder that the constructor sets
  // as application data.
  stdfs::path user_dir() const { return tmp.fs_path() / "roaming" / "korvix-xrayengine"; }

  Lab() {
    folders.user_app_data = (tmp.fs_path() / "roaming").string();
    deps.folders = &folders;
    deps.listen = [] { return platform::ListenLoopback(); };
    deps.recovery_dir = [this] { return journal; };
    deps.recover = [this](const std::string&) { return recover_result; };
    deps.assets_dir = []() -> Result<std::string> { return std::string("assets"); };
    deps.build = [this](const std::string&, const std::string&, bool pending) -> ConnectionServer {
      pending_seen = pending;
      return [](platform::TcpConnection& c) { (void)c.WriteAll("hi\n"); };
    };
    deps.authenticate = [](const std::optional<platform::IpEndpoint>&,
                           const std::optional<platform::IpEndpoint>&) { return Error(); };
    deps.console_events = [this]() -> Result<std::unique_ptr<platform::ConsoleEvents>> {
      // Runs at the moment ServeReturned is called, so it captures an order: the endpoint record
      // must already be gone by then. Looking after PlatformServe has returned could not show
      // this.
      return std::unique_ptr<platform::ConsoleEvents>(new ManualEvents(fired, [this] {
        record_gone_when_released = !stdfs::exists(user_dir() / "engine.port");
      }));
    };
    deps.err = &err;
  }
};

// Also covers a recovery that fails: start-up goes on, the handler is built with the pending flag
// set, and the error text goes to the error stream.
TEST(Serve, PublishesServesAndEndsOnAConsoleEvent) {
  Lab lab;
  lab.recover_result = Error::New("adapter routes changed");
  // PlatformServe blocks until the console event, so it needs its own thread while the test acts
  // as the client.
  std::future<Error> done =
      std::async(std::launch::async, [&lab] { return PlatformServe(lab.deps); });

  const stdfs::path record = lab.user_dir() / "engine.port";
  std::string address;
  // At most 500 turns of 10 ms, so about five seconds before the check below fails on an empty
  // address.
  for (int i = 0; i < 500 && address.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    address = ReadAll(record);  // the record appears before its text is written
  }
  // rfind with position 0 is a prefix test. The prefix has 10 characters, which is why the port is
  // read from substr(10).
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  EXPECT_EQ(address.find('\n'), std::string::npos);
  const uint16_t port = static_cast<uint16_t>(std::stoi(address.substr(10)));

  auto conn = platform::ConnectLoopback(port, 2000ms);
  ASSERT_TRUE(conn.ok());
  (*conn)->SetDeadline(std::chrono::steady_clock::now() + 5s);
  char buf[8];
  auto n = (*conn)->Read(buf, sizeof(buf));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "hi\n");

  // Wakes ManualEvents::Wait, which reports an interrupt.
  lab.fire.set_value();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get().ok());
  EXPECT_FALSE(stdfs::exists(record));
  // Read after done.get(), so what the serving thread wrote to the Lab is complete and visible.
  // The same holds for the error stream below.
  EXPECT_TRUE(lab.record_gone_when_released);
  EXPECT_EQ(ReadAll(lab.user_dir() / "cleanup.marker"), R"({"reason":"unclean_shutdown"})");
  EXPECT_TRUE(lab.pending_seen);
  const std::string err = lab.err.str();
  EXPECT_NE(err.find("listening " + address + " (portfile "), std::string::npos) << err;
  EXPECT_NE(err.find("network recovery unverified: adapter routes changed\n"), std::string::npos);
}

// Each block has its own Lab and so its own folder. PlatformServe is called on the test's thread
// because these runs must fail before they would wait for an event.
TEST(Serve, StartUpFailures) {
  {
    Lab lab;  // a stale record blocks the new helper and is left alone
    WriteFile(lab.user_dir() / "engine.port", "127.0.0.1:1");
    Error e = PlatformServe(lab.deps);
    EXPECT_FALSE(e.ok());
    // Comparing the contents shows that the old record was neither overwritten nor deleted.
    EXPECT_EQ(ReadAll(lab.user_dir() / "engine.port"), "127.0.0.1:1");
  }
  {
    Lab lab;  // no journal folder: the written record is deleted again
    lab.journal = "";
    EXPECT_EQ(PlatformServe(lab.deps).message(), "recovery storage unavailable");
    EXPECT_FALSE(stdfs::exists(lab.user_dir() / "engine.port"));
  }
  {
    Lab lab;
    lab.deps.assets_dir = []() -> Result<std::string> {
      return Error::New("bundled geo assets unavailable");
    };
    EXPECT_EQ(PlatformServe(lab.deps).message(), "bundled geo assets unavailable");
    EXPECT_FALSE(stdfs::exists(lab.user_dir() / "engine.port"));
  }
  {
    Lab lab;  // without application data the folder is under the temporary folder
    lab.folders.user_app_data = "";
    lab.folders.temp_dir = (lab.tmp.fs_path() / "tmp").string();
    EXPECT_EQ(UserFolder(lab.folders),
              platform::JoinPath(lab.folders.temp_dir, "korvix-xrayengine"));
  }
}

// The cases live in separate folders "a" to "d", so files laid out for one cannot satisfy another.
// The executables are never created; only their paths matter.
TEST(BundleAssetsDir, Candidates) {
  test_support::TempFolder tmp("korvix-serve-");
  const platform::PathRules& rules = platform::SystemPathRules();
  auto put = [](const stdfs::path& dir, bool empty_geoip) {
    WriteFile(dir / "geosite.dat", "x");
    WriteFile(dir / "geoip.dat", empty_geoip ? "" : "x");
  };
  const stdfs::path root = tmp.fs_path();
  // Beside a program folder: D/data/app_assets/assets/xray.
  put(root / "a" / "data" / "app_assets" / "assets" / "xray", false);
  // Here D is root/a and T is app_assets, which gives root/a/data/app_assets/assets/xray as the
  // first candidate.
  auto got = ipc::BundleAssetsDir((root / "a" / "korvix-divorovovu").string(), "app_assets", rules);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, platform::CleanPath(
                      (root / "a" / "data" / "app_assets" / "assets" / "xray").string(), rules));
  // A helper inside "data" finds them through the second candidate.
  put(root / "b" / "data" / "app_assets" / "assets" / "xray", false);
  // D is root/b/data, so the first candidate would be root/b/data/data/app_assets/assets/xray,
  // which does not exist. The second drops the extra "data" and matches.
  got = ipc::BundleAssetsDir((root / "b" / "data" / "korvix-divorovovu").string(), "app_assets",
                             rules);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // "Data" does not qualify for the second candidate.
  put(root / "c" / "Data" / "app_assets" / "assets" / "xray", false);
  got = ipc::BundleAssetsDir((root / "c" / "Data" / "korvix-divorovovu").string(), "app_assets",
                             rules);
  // Checked only where the path rules distinguish case.
  if (!rules.ignore_case) {
    EXPECT_EQ(got.error().message(), "bundled geo assets unavailable");
  }
  // An empty geoip.dat disqualifies its candidate.
  put(root / "d" / "data" / "app_assets" / "assets" / "xray", true);
  got = ipc::BundleAssetsDir((root / "d" / "korvix-divorovovu").string(), "app_assets", rules);
  EXPECT_EQ(got.error().message(), "bundled geo assets unavailable");
}

// The first call has to create two missing folder levels. The text planted afterwards is longer
// than the marker, so writing over it without truncation would leave a tail and fail the
// comparison.
TEST(CleanupMarker, WrittenReplacingWhatWasThere) {
  test_support::TempFolder tmp("korvix-serve-");
  const std::string dir = (tmp.fs_path() / "m" / "korvix-xrayengine").string();
  ASSERT_TRUE(ipc::WriteCleanupMarker(dir).ok());
  WriteFile(stdfs::path(dir) / "cleanup.marker", "older and longer contents");
  ASSERT_TRUE(ipc::WriteCleanupMarker(dir).ok());
  EXPECT_EQ(ReadAll(stdfs::path(dir) / "cleanup.marker"), R"({"reason":"unclean_shutdown"})");
}

}  // namespace
}  // namespace korvix::serve
