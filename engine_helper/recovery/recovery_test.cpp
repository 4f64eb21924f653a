/*
 * Drives the recovery journal against an in-memory folder tree, a fake process table and a
 * recording adapter, so that no test touches the machine's network. A typical test places a
 * record, either through Begin or directly as text, then calls Reuse, recovery or the
 * damaged-record reset and checks the exact error text and which files remain. The fixture's
 * folder tree carries state from one call to the next inside a test, so many later steps depend on
 * the record an earlier step left or deleted. Error messages are compared word for word, which
 * makes a changed text or a changed order of checks show up as a failure.
 */
#include "engine_helper/recovery/recovery.h"

#include <gtest/gtest.h>

#include "korvix/platform/fake/process_table.h"
#include "korvix/platform/fake/folders.h"
#include "support/json/json.h"

namespace korvix::recovery {
namespace {

using platform::ProcessStart;
using platform::Trust;
using platform::fake::FakeFolders;
using platform::fake::FakeProcessTable;
using namespace std::chrono_literals;

// Must be absolute, because the journal refuses a relative folder. Its last part is the same text
// as kFolderName.
constexpr const char* kDir = "/journal/KorvixRecovery-v1";
// Process id the fake table reports as the running process. Begin writes it into the record as
// "pid", and Reuse accepts only records that carry it.
constexpr uint32_t kSelf = 4242;
constexpr int64_t kSelfStart = 1'700'000'000'000'000'000;

// The TUN inbound stands second, behind a socks one, so tests can check that it is found by
// protocol rather than position and that its neighbour stays untouched.
const char* const kConfig = R"({"log":{"loglevel":"warning"},"inbounds":[
  {"protocol":"socks","port":10808},
  {"protocol":"tun","tag":"tun-in","settings":{"mtu":1500,"gateway":["10.0.0.1/24"],
   "dns":["10.0.0.1"],"autoSystemRoutingTable":["0.0.0.0/0","::/0"]}}],"outbounds":[]})";

// A version 2 record that passes validate for the given platform. Its owner, pid 777, is not in
// the fixture's process table, so recovery treats it as gone unless a test adds it.
Record ValidRecord(const platform::TunPlatform& p = platform::kWindowsTunPlatform) {
  Record r;
  r.version = 2;
  r.id = "0123456789abcdef0123456789abcdef";
  r.platform = p.name;
  r.pid = 777;
  r.ownerStart = 1000;
  // The adapter name is tied to the id: its first 20 digits on Windows give
  // "Korvix-0123456789abcdef0123", its first 8 on Linux give "Korvix-01234567". A test that
  // changes the start of the id must change the name too, or validate refuses the record.
  r.name = "Korvix-" + r.id.substr(0, p.name_id_digits);
  r.beforeAbsent = true;
  r.gateway = {"10.0.0.1/24"};
  r.dns = {"10.0.0.1"};
  r.routes = {"0.0.0.0/0", "::/0"};
  return r;
}

// Stands in for the real adapter. A failure from restore_with returns before the name is noted,
// while restore_error is returned after it, so `restored` lists attempts that got past the hook,
// not only successes.
class RecordingAdapter final : public Adapter {
 public:
  Error Restore(const Record& r) override {
    if (restore_with) {
      if (Error e = restore_with(r); !e.ok()) return e;
    }
    restored.push_back(r.name);
    return restore_error;
  }
  std::function<Error(const Record&)> restore_with;
  Error Verify(const Record&) override { return verify_error; }
  std::vector<std::string> restored;
  Error restore_error, verify_error;
};

class JournalTest : public ::testing::Test {
 protected:
  JournalTest() : processes_(kSelf) {
    // Begin needs the start of its own process for the record's "ownerStart", so the running
    // process has to be in the table before any test calls it.
    processes_.Set(kSelf, ProcessStart{kSelfStart, std::chrono::system_clock::now()});
    deps_ = Deps{&folders_, &processes_, &platform::kWindowsTunPlatform,
                 [this](uint8_t* out, size_t n) {
                   // Counts up instead of being random: the first 16 bytes are a0 to af, which
                   // makes the first id predictable. The counter is not reset between calls, so a
                   // second Begin in the same test gets other digits.
                   for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(next_random_++);
                   return Error();
                 }};
  }
  FakeFolders::Folder& folder() { return folders_.folder(kDir); }
  // Creates the record or overwrites its content and time, but leaves the trust and file-kind
  // flags a test set earlier. The default time is the epoch, which matters only to version 1
  // records, whose owner test compares against it.
  void PutRecord(const std::string& text, std::chrono::system_clock::time_point modified = {}) {
    auto& f = folder().files[std::string(kRecordName)];
    f.content = text;
    f.modified = modified;
  }
  Error RecoverNow(bool allow_self) { return RecoverWith(deps_, kDir, allow_self, adapter_); }

  FakeFolders folders_;
  FakeProcessTable processes_;
  RecordingAdapter adapter_;
  Deps deps_;
  int next_random_ = 0xa0;
};

// Follows one identity from Begin through the file to Reuse. The whole JSON text is compared, so
// member order and compact form are fixed here as well as the values.
TEST_F(JournalTest, BeginRecordsAFreshIdentityAndReuseGivesItBack) {
  auto out = Begin(deps_, kDir, kConfig);
  ASSERT_TRUE(out.ok()) << out.error().message();
  const std::string id = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
  EXPECT_EQ(folder().files.at("network.json").content,
            "{\"version\":2,\"id\":\"" + id + "\",\"platform\":\"windows\",\"pid\":4242," +
                "\"ownerStart\":" + std::to_string(kSelfStart) + ",\"name\":\"Korvix-" +
                id.substr(0, 20) +
                "\",\"beforeAbsent\":true,\"gateway\":[\"10.0.0.1/24\"],\"dns\":[\"10.0.0.1\"],"
                "\"routes\":[\"0.0.0.0/0\",\"::/0\"]}");
  EXPECT_EQ(folder().files.size(), 1u);  // no temporary file left

  auto cfg = json::Parse(*out);
  ASSERT_TRUE(cfg.ok());
  const auto& settings = (*cfg)["inbounds"][1]["settings"];
  EXPECT_EQ(settings["name"], "Korvix-" + id.substr(0, 20));
  EXPECT_EQ(settings["desc"], "KorvixVPN " + id);
  EXPECT_EQ(settings["mtu"], 1500);
  // The socks inbound had no settings and must not gain any; only the TUN inbound receives a name
  // and description.
  EXPECT_EQ((*cfg)["inbounds"][0].contains("settings"), false);

  // Works because the record holds this process's pid and start. The outputs must be identical, so
  // both calls have to edit the configuration in the same way.
  auto again = Reuse(deps_, kDir, kConfig);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*again, *out);
  EXPECT_TRUE(HasRecord(deps_, kDir));

  // An existing record blocks every later Begin.
  auto blocked = Begin(deps_, kDir, kConfig);
  // Even the process that wrote the record is refused: a second Begin would replace the identity
  // needed to undo the first change.
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message(), "pending network recovery");
}

// "Korvix-" plus 8 digits is 15 characters, the longest interface name Linux accepts. The 20
// digits used on Windows would not fit.
TEST_F(JournalTest, LinuxRecordUsesItsOwnNameLength) {
  deps_.platform = &platform::kLinuxTunPlatform;
  auto out = Begin(deps_, kDir, kConfig);
  ASSERT_TRUE(out.ok()) << out.error().message();
  auto rec = DecodeRecord(folder().files.at("network.json").content);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->platform, "linux");
  EXPECT_EQ(rec->name, "Korvix-a0a1a2a3");
  EXPECT_TRUE(validate(*rec, platform::kLinuxTunPlatform).ok());
}

TEST_F(JournalTest, WithoutTunInboundNothingIsWritten) {
  const std::string cfg = R"({"inbounds":[{"protocol":"socks"}]})";
  auto out = Begin(deps_, kDir, cfg);
  ASSERT_TRUE(out.ok());
  // Compared as text, so the configuration must come back exactly as given, not parsed and written
  // again.
  EXPECT_EQ(*out, cfg);
  EXPECT_TRUE(folder().files.empty());
  auto reuse = Reuse(deps_, kDir, cfg);
  // No record exists here, and that is reported before the lack of a TUN inbound. Once an own
  // record exists, the same kind of configuration gives "config missing tun inbound" instead.
  EXPECT_EQ(reuse.error().message(), "no tunnel identity to reuse");
  EXPECT_FALSE(HasRecord(deps_, kDir));
}

TEST_F(JournalTest, BeginRefusesAnotherScopeBeforeWriting) {
  // Each entry departs from the fixed scope in one way: a second DNS server, another gateway, and
  // a gateway given as a string instead of a list.
  const char* cases[] = {
      R"({"inbounds":[{"protocol":"tun","settings":{"gateway":["10.0.0.1/24"],
          "dns":["10.0.0.1","10.0.0.2"],"autoSystemRoutingTable":["0.0.0.0/0","::/0"]}}]})",
      R"({"inbounds":[{"protocol":"tun","settings":{"gateway":["10.1.0.1/24"],
          "dns":["10.0.0.1"],"autoSystemRoutingTable":["0.0.0.0/0","::/0"]}}]})",
      R"({"inbounds":[{"protocol":"tun","settings":{"gateway":"10.0.0.1/24",
          "dns":["10.0.0.1"],"autoSystemRoutingTable":["0.0.0.0/0","::/0"]}}]})",
  };
  for (const char* cfg : cases) {
    auto out = Begin(deps_, kDir, cfg);
    ASSERT_FALSE(out.ok()) << cfg;
    EXPECT_EQ(out.error().message(), "unexpected network mutation scope");
  }
  // The scope is checked before the record is written. A record left by a refused configuration
  // would block every later Begin.
  EXPECT_TRUE(folder().files.empty());
}

// The texts are those of Go's JSON decoder, down to its type names. A missing "inbounds" or
// "settings" is reported like empty input, while a value of the wrong kind names the kind that was
// found.
TEST_F(JournalTest, ConfigurationDecodingFailures) {
  struct Case {
    const char* cfg;
    const char* error;
  } cases[] = {
      {R"({"outbounds":[]})", "unexpected end of JSON input"},
      {R"({"inbounds":[{"protocol":"tun"}]})", "unexpected end of JSON input"},
      {R"({"inbounds":[{"protocol":"tun","settings":[]}]})",
       "json: cannot unmarshal array into Go value of type map[string]json.RawMessage"},
      {R"([])", "json: cannot unmarshal array into Go value of type map[string]json.RawMessage"},
  };
  for (const Case& c : cases) {
    auto out = Begin(deps_, kDir, c.cfg);
    ASSERT_FALSE(out.ok()) << c.cfg;
    EXPECT_EQ(out.error().message(), c.error) << c.cfg;
  }
  EXPECT_TRUE(folder().files.empty());
}

// Without its own start time the process could not later be told from another one that got the
// same pid, so Begin fails and leaves no file.
TEST_F(JournalTest, OwnProcessIdentityIsRequired) {
  processes_.Remove(kSelf);
  auto out = Begin(deps_, kDir, kConfig);
  EXPECT_EQ(out.error().message(), "current process identity unavailable");
  EXPECT_TRUE(folder().files.empty());
}

TEST_F(JournalTest, ReuseChecksTheOwner) {
  Record r = ValidRecord();
  r.pid = kSelf;
  // Same pid but a start that differs by one: this is how a record left by an earlier process with
  // a reused pid looks.
  r.ownerStart = kSelfStart + 1;
  PutRecord(EncodeRecord(r));
  EXPECT_EQ(Reuse(deps_, kDir, kConfig).error().message(), "tunnel identity owner start mismatch");
  // The start is still off by one here, so the expected message also shows that the pid is checked
  // before the start.
  r.pid = kSelf + 1;
  PutRecord(EncodeRecord(r));
  EXPECT_EQ(Reuse(deps_, kDir, kConfig).error().message(),
            "tunnel identity owned by another process");
  r.pid = kSelf;
  r.ownerStart = kSelfStart;
  PutRecord(EncodeRecord(r));
  // The record is now this process's own, so the failures from here on come from the configuration
  // and no longer from ownership.
  EXPECT_EQ(Reuse(deps_, kDir, R"({"inbounds":[]})").error().message(),
            "config missing tun inbound");
  // A TUN inbound without usable settings fails as Begin would, instead of losing them.
  EXPECT_EQ(Reuse(deps_, kDir, R"({"inbounds":[{"protocol":"tun"}]})").error().message(),
            "unexpected end of JSON input");
  auto ok = Reuse(deps_, kDir, kConfig);
  ASSERT_TRUE(ok.ok());
  EXPECT_NE(ok->find("\"desc\":\"KorvixVPN " + r.id + "\""), std::string::npos);
}

// Every case changes a valid record and names the first rule that then fails. An id of 31 digits
// breaks the ownership rule, while one of 32 with a 'g' gets as far as the identity rule. That 'g'
// sits at the last position, outside the 20 digits used in the name. Hexadecimal digits of either
// case are accepted, but the name must repeat the id's own case.
TEST(Validate, EveryRuleInOrder) {
  struct Case {
    const char* what;
    std::function<void(Record&)> change;
    const char* error;  // nullptr: valid
  } cases[] = {
      {"valid", [](Record&) {}, nullptr},
      {"version 3", [](Record& r) { r.version = 3; }, "invalid recovery ownership"},
      {"platform", [](Record& r) { r.platform = "linux"; }, "invalid recovery ownership"},
      {"pid 0", [](Record& r) { r.pid = 0; }, "invalid recovery ownership"},
      {"short id", [](Record& r) { r.id.pop_back(); }, "invalid recovery ownership"},
      {"beforeAbsent", [](Record& r) { r.beforeAbsent = false; }, "invalid recovery ownership"},
      {"v1 with start", [](Record& r) { r.version = 1; }, "invalid legacy recovery ownership"},
      {"v1", [](Record& r) { r.version = 1, r.ownerStart = 0; }, nullptr},
      {"v2 without start", [](Record& r) { r.ownerStart = 0; },
       "invalid process recovery identity"},
      {"id not hex", [](Record& r) { r.id[31] = 'g'; }, "invalid recovery identity"},
      {"upper-case name",
       [](Record& r) { r.id = std::string(32, 'a'), r.name = "Korvix-" + std::string(20, 'A'); },
       "invalid tunnel name"},
      {"upper-case id",
       [](Record& r) { r.id = std::string(32, 'A'), r.name = "Korvix-" + std::string(20, 'A'); },
       nullptr},
      {"name", [](Record& r) { r.name += "0"; }, "invalid tunnel name"},
      {"gateway",
       [](Record& r) {
         // The first entry is the right one, so this shows that the list must match as a whole and
         // not merely contain the gateway.
         r.gateway = {"10.0.0.1/24", "x"};
       },
       "unexpected network mutation scope"},
      {"dns 10.0.0.2", [](Record& r) { r.dns = {"10.0.0.2"}; }, nullptr},
      {"two dns",
       [](Record& r) {
         // Either server alone is valid on Windows; a record may name only one of them.
         r.dns = {"10.0.0.2", "10.0.0.1"};
       },
       "unexpected network mutation scope"},
      {"no dns", [](Record& r) { r.dns = {}; }, "unexpected network mutation scope"},
      {"routes", [](Record& r) { r.routes = {"0.0.0.0/0"}; }, "unexpected network mutation scope"},
      {"joined routes", [](Record& r) { r.routes = {"0.0.0.0/0,::/0"}; }, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, so that one case's change cannot hide the rule the next one is
    // meant to reach.
    Record r = ValidRecord();
    c.change(r);
    Error e = validate(r, platform::kWindowsTunPlatform);
    if (c.error) {
      EXPECT_EQ(e.message(), c.error) << c.what;
    } else {
      EXPECT_TRUE(e.ok()) << c.what << ": " << e.message();
    }
  }
  // Linux: the shorter name and its own platform word; the Windows-only TUN DNS 10.0.0.2 is
  // refused there, as is anything else.
  Record linux = ValidRecord(platform::kLinuxTunPlatform);
  EXPECT_TRUE(validate(linux, platform::kLinuxTunPlatform).ok());
  linux.dns = {"10.0.0.2"};
  EXPECT_EQ(validate(linux, platform::kLinuxTunPlatform).message(),
            "unexpected network mutation scope");
  linux.dns = {"10.0.0.3"};
  EXPECT_EQ(validate(linux, platform::kLinuxTunPlatform).message(),
            "unexpected network mutation scope");
}

TEST(DecodeRecord, IsStrict) {
  const std::string valid = EncodeRecord(ValidRecord());
  auto round = DecodeRecord(valid);
  ASSERT_TRUE(round.ok());
  // Encoding the decoded record again must give the same bytes, which covers every member without
  // comparing them one by one.
  EXPECT_EQ(EncodeRecord(*round), valid);

  // Member names match without regard to case (also Go's folding of the Kelvin sign and long s).
  std::string folded = valid;
  // The bytes C5 BF are the long s in UTF-8, which folds to "s". The lengths 8 and 12 in these two
  // replacements include the quotation marks around the member names.
  folded.replace(folded.find("\"routes\""), 8, "\"ROUTE\xC5\xBF\"");
  folded.replace(folded.find("\"ownerStart\""), 12, "\"OWNERSTART\"");
  auto f = DecodeRecord(folded);
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(f->routes, ValidRecord().routes);
  EXPECT_EQ(f->ownerStart, 1000);

  // Covers an unknown member, two objects in a row, text after the object, values of the wrong
  // type, a fraction, and a pid one above the largest 64-bit signed integer. An array and empty
  // text are refused too. White space after the object is the exception and stays allowed.
  const std::string bad[] = {
      valid.substr(0, valid.size() - 1) + ",\"extra\":1}",
      valid + valid,
      valid + " x",
      "{\"version\":\"2\"}",
      "{\"version\":2.5}",
      "{\"pid\":9223372036854775808}",
      "{\"dns\":[1]}",
      "{\"beforeAbsent\":1}",
      "[]",
      "",
  };
  for (const std::string& text : bad) {
    auto r = DecodeRecord(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message(), "corrupt recovery record") << text;
  }
}

TEST_F(JournalTest, RecordReadingLimits) {
  // Exactly 16,384 bytes (white space after the object) is read; one byte more is refused.
  std::string valid = EncodeRecord(ValidRecord());
  // Padding brings the file to exactly the limit. The recovery succeeds because pid 777 is not
  // running, and it deletes the record, so the next step has to write a new one.
  PutRecord(valid + std::string(kMaxRecordBytes - valid.size(), ' '));
  EXPECT_TRUE(RecoverNow(false).ok());
  PutRecord(valid + std::string(kMaxRecordBytes + 1 - valid.size(), ' '));
  EXPECT_EQ(RecoverNow(false).message(), "invalid recovery record");
  folder().files["network.json"].regular = false;
  // Back to a size within the limit, so that only the file kind can be the cause of the refusal.
  folder().files["network.json"].content = valid;
  EXPECT_EQ(RecoverNow(false).message(), "invalid recovery record");
  folder().files["network.json"].regular = true;
  // The content is valid and the file regular again, which leaves trust as the only obstacle. Each
  // kind of distrust has its own message, and neither counts as an invalid record.
  folder().files["network.json"].trust = Trust::kUntrustedAcl;
  EXPECT_EQ(RecoverNow(false).message(), "untrusted recovery ACL");
  folder().files["network.json"].trust = Trust::kOwnerNotPrivileged;
  EXPECT_EQ(RecoverNow(false).message(), "recovery owner is not privileged");
  EXPECT_TRUE(folder().files.count("network.json"));  // a failure never deletes the record
}

// Covers both ways of recognising the owner. Version 2 compares starts exactly: 1000 is the owner,
// 1001 a later process with the same pid. Version 1 has no start, so the record's file time
// decides: with a write at 1000 s, a process started at 1002 s still counts as the owner, and one
// started 1 ms later does not.
TEST_F(JournalTest, OwnerTest) {
  const auto written = std::chrono::system_clock::time_point(1000s);
  struct Case {
    const char* what;
    int64_t version;
    std::optional<ProcessStart> process;  // of pid 777
    const char* error;                    // nullptr: recovered
  } cases[] = {
      {"gone", 2, std::nullopt, nullptr},
      {"alive", 2, ProcessStart{1000, written}, "network owner still alive"},
      {"pid reused", 2, ProcessStart{1001, written}, nullptr},
      {"v1 started before the write", 1, ProcessStart{5, written - 60s},
       "network owner still alive"},
      {"v1 within the slack", 1, ProcessStart{5, written + 2s}, "network owner still alive"},
      {"v1 started after the slack", 1, ProcessStart{5, written + 2s + 1ms}, nullptr},
  };
  for (const Case& c : cases) {
    Record r = ValidRecord();
    r.version = c.version;
    // A version 1 record with a start is refused by validate, and the case would then never reach
    // the owner test.
    if (c.version == 1) r.ownerStart = 0;
    PutRecord(EncodeRecord(r), written);
    // Clears the process the previous case left in the table; the "gone" case depends on this.
    processes_.Remove(777);
    if (c.process) processes_.Set(777, *c.process);
    Error e = RecoverNow(false);
    if (c.error) {
      EXPECT_EQ(e.message(), c.error) << c.what;
      EXPECT_TRUE(folder().files.count("network.json")) << c.what;
    } else {
      EXPECT_TRUE(e.ok()) << c.what << ": " << e.message();
      EXPECT_FALSE(folder().files.count("network.json")) << c.what;
    }
  }
  // The last case recovered and so deleted the record; this puts one back for the failing lookups.
  PutRecord(EncodeRecord(ValidRecord()), written);
  // A lookup that fails is neither alive nor gone. Recovery stops rather than undo the network of
  // a tunnel that may still be running.
  processes_.FailFor(777, Error::New("Access is denied."));
  EXPECT_EQ(RecoverNow(false).message(), "network owner identity unavailable");
  processes_.FailFor(777, Error::New("invalid process start time"));
  EXPECT_EQ(RecoverNow(false).message(), "network owner identity unavailable");
}

TEST_F(JournalTest, OwnRecordNeedsAllowSelf) {
  Record r = ValidRecord();
  r.pid = kSelf;
  r.ownerStart = kSelfStart;
  PutRecord(EncodeRecord(r));
  folder().files["cleanup.marker"].content = "x";
  EXPECT_EQ(RecoverNow(false).message(), "network owner still alive");
  // The owner test comes before the adapter is touched, so a refused recovery changes nothing on
  // the network.
  EXPECT_TRUE(adapter_.restored.empty());
  EXPECT_TRUE(RecoverNow(true).ok());
  EXPECT_EQ(adapter_.restored, std::vector<std::string>{r.name});
  EXPECT_TRUE(folder().files.empty());  // record and cleanup marker are gone
  // Recovery without a record is a success, so callers may run it on every start without asking
  // HasRecord first.
  EXPECT_TRUE(RecoverNow(false).ok());  // nothing left to do
}

// Walks through the steps of a recovery in order: restore, verify, delete. Each failure leaves the
// record, so the next call starts again from the restore; the prefix of the message tells a
// conflict from an unverified result.
TEST_F(JournalTest, AdapterFailuresKeepTheRecord) {
  PutRecord(EncodeRecord(ValidRecord()));
  adapter_.restore_error = Error::New("adapter routes changed");
  EXPECT_EQ(RecoverNow(false).message(), "network recovery conflict: adapter routes changed");
  adapter_.restore_error = Error();
  adapter_.verify_error = Error::New("adapter route remains");
  EXPECT_EQ(RecoverNow(false).message(), "network recovery unverified: adapter route remains");
  EXPECT_TRUE(folder().files.count("network.json"));
  adapter_.verify_error = Error();
  // Fails one removal only. The network is already restored at this point, yet the error is
  // returned because the record would still block the next Begin.
  folders_.FailNext("remove", Error::New("sharing violation"));
  EXPECT_EQ(RecoverNow(false).message(), "sharing violation");
  EXPECT_TRUE(folder().files.count("network.json"));
  // A cleanup marker that cannot be removed does not fail the recovery.
  folder().files["cleanup.marker"].content = "x";
  EXPECT_TRUE(RecoverNow(false).ok());
}

TEST_F(JournalTest, FolderChecks) {
  EXPECT_EQ(RecoverWith(deps_, "relative/dir", false, adapter_).message(),
            "recovery directory must be absolute");
  EXPECT_EQ(Begin(deps_, "relative/dir", kConfig).error().message(),
            "recovery directory must be absolute");
  folders_.folder(kDir).is_link = true;
  EXPECT_EQ(RecoverNow(false).message(), "recovery directory is a reparse point");
  // HasRecord can only answer yes or no, so a folder that is a link, an error for recovery, reads
  // as "no record" here.
  EXPECT_FALSE(HasRecord(deps_, kDir));
  // An empty path means no journal at all.
  EXPECT_TRUE(RecoverWith(deps_, "", false, adapter_).ok());
  EXPECT_EQ(*Begin(deps_, "", kConfig), kConfig);
  EXPECT_EQ(*Reuse(deps_, "", kConfig), kConfig);
  EXPECT_FALSE(HasRecord(deps_, ""));
}

TEST_F(JournalTest, AnUntrustedFolderIsMovedAsideWithItsRecord) {
  // Both kinds of distrust lead to the same result: the folder is renamed with everything in it
  // and a new one takes its place, so a record that others could have written is never acted on.
  for (Trust t : {Trust::kOwnerNotPrivileged, Trust::kUntrustedAcl}) {
    FakeFolders folders;
    deps_.folders = &folders;
    auto& planted = folders.folder(kDir);
    planted.trust = t;
    planted.files["network.json"].content = EncodeRecord(ValidRecord());
    EXPECT_FALSE(HasRecord(deps_, kDir));  // the planted record does not count
    // HasRecord alone has already made the replacement: one folder is the new one, the other the
    // one moved aside.
    ASSERT_EQ(folders.folders().size(), 2u);
    // Relies on the folders being ordered by path: the moved one has kDir as its prefix and so
    // sorts after it.
    const std::string aside = std::prev(folders.folders().end())->first;
    EXPECT_EQ(aside.rfind(std::string(kDir) + ".untrusted-", 0), 0u) << aside;
    EXPECT_EQ(folders.folder(aside).files.count("network.json"), 1u);
    EXPECT_TRUE(Begin(deps_, kDir, kConfig).ok());
    EXPECT_TRUE(adapter_.restored.empty());
  }
  // When the folder cannot be replaced, the trust failure is what the caller sees.
  FakeFolders folders;
  deps_.folders = &folders;
  folders.folder(kDir).trust = Trust::kUntrustedAcl;
  // Makes the replacement fail. The caller then gets the reason the folder was rejected, not the
  // "access denied" of the attempt to replace it.
  folders.FailNext("replace", Error::New("access denied"));
  EXPECT_EQ(RecoverNow(false).message(), "untrusted recovery ACL");
}

TEST_F(JournalTest, APartlyWrittenRecordNeverBlocksTheNextStart) {
  // A crash while writing leaves only the temporary file; a failed write leaves nothing.
  folders_.FailNext("write", Error::New("disk full"));
  EXPECT_EQ(Begin(deps_, kDir, kConfig).error().message(), "disk full");
  EXPECT_TRUE(folder().files.empty());
  const std::string whole = EncodeRecord(ValidRecord());
  // Tries every cut from an empty file to one byte short of the whole. Since the record gets its
  // final name only by a rename, none of these remains may count as a record.
  for (size_t len = 0; len < whole.size(); ++len) {
    // The Begin at the end of the previous round left a real record, which would block this
    // round's Begin.
    folder().files.clear();
    folder().files["network.json.0123.tmp"].content = whole.substr(0, len);
    EXPECT_FALSE(HasRecord(deps_, kDir));
    EXPECT_TRUE(RecoverNow(false).ok());
    ASSERT_TRUE(Begin(deps_, kDir, kConfig).ok()) << len;
  }
  // A record cut short in place (written by an older helper) is refused, never acted on.
  for (size_t len = 0; len < whole.size(); ++len) {
    // Now the cut text has the record's own name, so it does count as a record: recovery has to
    // fail, and the adapter must not be called for any length.
    PutRecord(whole.substr(0, len));
    Error e = RecoverNow(false);
    EXPECT_FALSE(e.ok()) << len;
    EXPECT_TRUE(e.message() == "corrupt recovery record" ||
                e.message() == "invalid recovery ownership")
        << len << ": " << e.message();
  }
  EXPECT_TRUE(adapter_.restored.empty());
}

// A record damaged in place (cut short, overwritten, emptied) blocks every start for good; the
// user's network reset restores what its readable parts name and sets it aside, kept beside it.
TEST_F(JournalTest, TheResetSetsADamagedRecordAsideAndTheNextStartBegins) {
  const Record valid = ValidRecord();
  const std::string whole = EncodeRecord(valid);
  std::string extra = whole;
  // Inserted before the closing brace, so the text stays valid JSON and only the unknown member
  // makes it unacceptable.
  extra.insert(extra.size() - 1, ",\"note\":1");
  struct Case {
    const char* what;
    std::string content;
    // Decides whether a restore is expected. The "cut short" text ends before "name", so the
    // adapter's name has to be rebuilt from the id. The random bytes and the emptied file offer no
    // id, and the record is set aside without touching an adapter.
    bool names_adapter;  // the id can still be read
  } cases[] = {
      {"cut short", whole.substr(0, whole.find("\"name\"")), true},
      {"random bytes", std::string("\x9c\x01\xffK\x00\x7f{\"i", 8), false},
      {"emptied", "", false},
      {"an unknown member", extra, true},
      {"outside the rules",
       std::string(whole).replace(whole.find("10.0.0.1/24"), 11, "10.9.0.1/24"), true},
      {"too large", whole + std::string(kMaxRecordBytes, ' '), true},
  };
  // Replaces the owner test, so these cases depend on the content of the record and not on the
  // process table.
  auto gone = [](const Record&, std::chrono::system_clock::time_point) {
    return OwnerState::kGone;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder().files.clear();
    adapter_.restored.clear();
    PutRecord(c.content);
    // Shows why the reset is needed: ordinary recovery refuses the record every time and leaves it
    // in place.
    EXPECT_FALSE(RecoverNow(false).ok());
    EXPECT_TRUE(RecordDamaged(deps_, kDir));
    auto aside = setAsideDamagedWithOwnerCheck(deps_, kDir, adapter_, gone);
    ASSERT_TRUE(aside.ok()) << aside.error().message();
    EXPECT_TRUE(*aside);
    EXPECT_EQ(folder().files.count("network.json"), 0u);
    ASSERT_EQ(folder().files.size(), 1u);
    const auto& [name, kept] = *folder().files.begin();
    EXPECT_EQ(name.rfind("network.json.damaged-", 0), 0u) << name;
    // Kept unchanged, including the text beyond the size limit, because the copy is meant for
    // diagnostics.
    EXPECT_EQ(kept.content, c.content);
    EXPECT_EQ(adapter_.restored,
              c.names_adapter ? std::vector<std::string>{valid.name} : std::vector<std::string>{});
    EXPECT_FALSE(RecordDamaged(deps_, kDir));
    // With the record renamed, the name network.json is free again; the copy beside it does not
    // block Begin.
    EXPECT_TRUE(Begin(deps_, kDir, kConfig).ok());
  }

  // A sound record is not the reset's to set aside; ordinary recovery handles it.
  folder().files.clear();
  PutRecord(whole);
  EXPECT_FALSE(RecordDamaged(deps_, kDir));
  // False is not an error: it tells the caller that nothing was set aside and that the record is
  // left to ordinary recovery.
  EXPECT_FALSE(*setAsideDamagedWithOwnerCheck(deps_, kDir, adapter_, gone));
  EXPECT_EQ(folder().files.count("network.json"), 1u);
}

TEST_F(JournalTest, ADamagedRecordStaysWhenItsReadablePartsForbidTheReset) {
  const std::string cut = EncodeRecord(ValidRecord());
  // The cut falls after the name, so id, pid and owner start can still be read, while the DNS
  // server is lost and has to be found by trying candidates.
  PutRecord(cut.substr(0, cut.find("\"gateway\"")));
  // The owner that its process id and start name still runs.
  auto alive = [](const Record& r, std::chrono::system_clock::time_point) {
    // These values prove that the owner test receives what was salvaged from the damaged text, not
    // the defaults of an empty record.
    EXPECT_EQ(r.pid, 777);
    EXPECT_EQ(r.ownerStart, 1000);
    return OwnerState::kAlive;
  };
  EXPECT_EQ(setAsideDamagedWithOwnerCheck(deps_, kDir, adapter_, alive).error().message(),
            "network owner still alive");
  // The adapter holds more than the tunnel put there, whichever DNS server it had.
  std::vector<std::string> tried;
  adapter_.restore_with = [&](const Record& r) {
    tried.push_back(r.dns.at(0));
    return Error::New("adapter addresses changed");
  };
  auto gone = [](const Record&, std::chrono::system_clock::time_point) {
    return OwnerState::kGone;
  };
  EXPECT_EQ(setAsideDamagedWithOwnerCheck(deps_, kDir, adapter_, gone).error().message(),
            "network recovery conflict: adapter addresses changed");
  // With the server unreadable, both that Windows permits are tried in this order, and the reset
  // gives up only after the second has failed too.
  EXPECT_EQ(tried, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(folder().files.count("network.json"), 1u);
  // The second server the Windows tunnel may carry restores it.
  adapter_.restore_with = [](const Record& r) {
    // The first candidate fails and the second succeeds, so the earlier failure must not be
    // reported and the record is set aside.
    return r.dns.at(0) == "10.0.0.2" ? Error() : Error::New("adapter DNS changed");
  };
  EXPECT_TRUE(*setAsideDamagedWithOwnerCheck(deps_, kDir, adapter_, gone));
  EXPECT_EQ(folder().files.count("network.json"), 0u);
}

TEST_F(JournalTest, StaleTemporaryRecordsAreRemovedByBeginAndRecovery) {
  // A leftover is recognised by its name alone: "network.json.", hexadecimal digits of varying
  // length, then ".tmp". The content does not matter.
  const char* stale[] = {"network.json.00112233445566778899aabbccddeeff.tmp",
                         "network.json.0123.tmp"};
  // Near misses that must survive: no middle part, a middle part that is not hexadecimal, another
  // base name, and the cleanup marker, which goes only when a record is actually recovered.
  const char* kept[] = {"network.json.tmp", "network.json.xyz.tmp", "other.tmp", "cleanup.marker"};
  for (bool through_begin : {true, false}) {
    SCOPED_TRACE(through_begin ? "Begin" : "recovery");
    folder().files.clear();
    for (const char* name : stale) folder().files[name].content = "{";
    for (const char* name : kept) folder().files[name].content = "x";
    if (through_begin) {
      ASSERT_TRUE(Begin(deps_, kDir, kConfig).ok());
    } else {
      // There is no record here, so the clean-up of leftovers has to happen even when there is
      // nothing to recover.
      ASSERT_TRUE(RecoverNow(false).ok());
    }
    for (const char* name : stale) EXPECT_EQ(folder().files.count(name), 0u) << name;
    for (const char* name : kept) EXPECT_EQ(folder().files.count(name), 1u) << name;
  }
}

TEST_F(JournalTest, TheLoserOfARaceSeesAPendingRecovery) {
  // Another helper's record lands between the status check and the rename.
  folders_.FailNext("rename", Error::New("rename: file exists", ErrorKind::kExists));
  EXPECT_EQ(Begin(deps_, kDir, kConfig).error().message(), "pending network recovery");
  EXPECT_TRUE(folder().files.empty());
}

}  // namespace
}  // namespace korvix::recovery

#include "engine_helper/recovery/engine_journal.h"

namespace korvix::recovery {
namespace {

// Runs the full cycle through EngineJournal on the fixture's fakes. The fixture is visible here
// because unnamed namespaces in one translation unit are the same namespace.
TEST_F(JournalTest, EngineJournalDrivesTheSameJournal) {
  EngineJournal journal(deps_, &adapter_);
  auto out = journal.Begin(kDir, kConfig);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_TRUE(journal.HasRecord(kDir));
  EXPECT_EQ(*journal.Reuse(kDir, kConfig), *out);
  // Begin recorded this very process as the owner, so recovery is refused until the caller passes
  // true for allowSelf.
  EXPECT_EQ(journal.Recover(kDir, false).message(), "network owner still alive");
  EXPECT_TRUE(journal.Recover(kDir, true).ok());
  EXPECT_FALSE(journal.HasRecord(kDir));
}

}  // namespace
}  // namespace korvix::recovery
