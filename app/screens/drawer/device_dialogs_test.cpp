/*
 * Drives both controllers on a virtual executor against in-memory fakes, without a window or a
 * service. The device rig records fetches, removals, questions and disconnects, and a promise lets
 * a test decide when the confirmation is answered and how. A removal test loads a page, starts the
 * removal, runs the executor until the question is pending, answers it, then checks the records
 * and the toasts. The fake texts wrap their key in angle brackets, so an expected message shows
 * which key was looked up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/business/errors/errors.h"
#include "app/screens/drawer/device_dialogs.h"

namespace korvix::screens {
namespace {

using shell::ShellConnectionPhase;

// The title falls back from the row's own title to the device id and then to the row id. The
// device id is trimmed and cut to eight characters, so "  0123456789abcdef " becomes "01234567". A
// title made only of Chinese characters is passed over for the device id. In the subtitle the
// separator appears only when both the device id and the time are present.
TEST(DeviceRows, LabelsFromIdImeiAndTitle) {
  struct Case {
    // Filled in the order row id, device id, title, created time.
    business::DeviceBind row;
    const char* title;
    const char* subtitle;
  };
  const Case cases[] = {
      {{7, "ab123", "", "2026-01-02 03:04"}, "device-ab123", "ab123 · 2026-01-02 03:04"},
      {{7, "", "", "2026-01-02"}, "device-7", "2026-01-02"},
      {{7, "  0123456789abcdef ", "Office PC", ""}, "Office PC", "01234567"},
      {{7, "0123456789", "咖啡", "t"}, "device-01234567", "01234567 · t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deviceRowTitle(c.row), c.title) << c.row.imei;
    EXPECT_EQ(deviceRowSubtitle(c.row), c.subtitle) << c.row.imei;
  }
}

// The service's bound devices, paged as the service pages them, and the screen's collaborators.
struct DeviceRig {
  // Declared before toastQueue, which is constructed from it; members are built in declaration
  // order and destroyed in reverse.
  async::VirtualExecutor ex;
  std::vector<business::DeviceBind> devices;
  std::vector<std::int64_t> fetched;
  std::vector<std::pair<std::int64_t, std::int64_t>> removed;  // id, generation
  // When set, the fake service fails each removal with it and keeps the row.
  std::exception_ptr removeFailure;
  // The promise behind the latest question; a new question replaces it.
  std::optional<async::Promise<bool>> asked;
  int questions = 0;
  std::vector<std::string> log;
  ToastQueue toastQueue{ex, [] { return false; }};
  shell::ShellConnectionState connection;
  // The controller reads this once, in make(); changing it afterwards imitates a new sign-in.
  std::int64_t generation = 3;

  // Ids count from 1, so the row at index 0 has id 1 and device id "imei-1", the one that the rig
  // reports as its own.
  void bind(int count) {
    for (int i = 1; i <= count; ++i) {
      devices.push_back({i, "imei-" + std::to_string(i), "PC " + std::to_string(i), "t"});
    }
  }

  // The callbacks capture the rig's address, so the rig must stay in place and outlive the
  // controller's use of them.
  std::shared_ptr<DeviceManagementController> make() {
    DeviceDialogDeps d;
    d.fetchBinds = [this](std::int64_t page) {
      fetched.push_back(page);
      business::DeviceBindPage p;
      p.total = static_cast<std::int64_t>(devices.size());
      p.currentPage = page;
      // Pages count from 1: at 20 rows a page, page 3 starts at index 40. A page past the end
      // comes back with no rows but with the true total.
      const std::size_t from = static_cast<std::size_t>((page - 1) * kShellPageSize);
      for (std::size_t i = from; i < devices.size() && i < from + kShellPageSize; ++i) {
        p.rows.push_back(devices[i]);
      }
      return async::Task<business::DeviceBindPage>::fromValue(p);
    };
    d.remove = [this](std::int64_t id, std::int64_t gen) {
      log.push_back("remove");
      removed.emplace_back(id, gen);
      // Checked after the call is recorded, so a refused removal also appears in removed and in
      // the log.
      if (removeFailure) return async::Task<void>::fromError(removeFailure);
      std::erase_if(devices, [id](const business::DeviceBind& b) { return b.id == id; });
      return async::Task<void>::completed();
    };
    d.credentialGeneration = [this] { return generation; };
    d.confirm = [this](std::string title, std::string message, std::string confirm) {
      ++questions;
      EXPECT_EQ(title, "<removeDevice>");
      EXPECT_EQ(confirm, "<confirm>");
      log.push_back("ask:" + message);
      asked.emplace();
      return asked->task();
    };
    // The padding makes the match with "imei-1" depend on trimming.
    d.deviceImei = [] { return std::string(" imei-1 "); };
    d.connection = [this] { return connection; };
    d.disconnect = [this] {
      log.push_back("disconnect");
      connection = shell::ShellConnectionState::cleanIdle();
      return async::Task<void>::completed();
    };
    d.toasts = &toastQueue;
    d.text = [](const std::string& key) { return "<" + key + ">"; };
    return DeviceManagementController::create(std::move(d));
  }

  // Taps the row's delete icon and answers the question.
  void removeRow(DeviceManagementController& c, std::size_t index, bool confirm) {
    async::Task<void> removing = c.remove(c.query().rows().at(index));
    // Lets the removal reach its question, so that there is a promise to answer.
    ex.runUntilIdle();
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_TRUE(asked);
    asked->setValue(confirm);
    async::runToCompletion(ex, removing);
  }
};

TEST(DeviceManagement, RemovingTheLastRowOfALaterPageShowsThePageBefore) {
  DeviceRig rig;
  // Two full pages and one more row, 41 in all, so page 3 holds only the device with id 41.
  rig.bind(2 * kShellPageSize + 1);
  auto c = rig.make();
  async::runToCompletion(rig.ex, c->load());
  async::runToCompletion(rig.ex, c->next());
  async::runToCompletion(rig.ex, c->next());
  ASSERT_EQ(c->query().page(), 3);
  ASSERT_EQ(c->query().rows().size(), 1u);

  rig.removeRow(*c, 0, true);
  EXPECT_EQ(rig.removed, (std::vector<std::pair<std::int64_t, std::int64_t>>{{41, 3}}));
  // With 40 devices left, page 3 no longer exists and page 2 is full.
  EXPECT_EQ(rig.fetched.back(), 2);
  EXPECT_EQ(c->query().page(), 2);
  EXPECT_EQ(c->query().rows().size(), static_cast<std::size_t>(kShellPageSize));
  ASSERT_EQ(rig.toastQueue.shown().value().size(), 1u);
  EXPECT_EQ(rig.toastQueue.shown().value()[0].message, "<removeDeviceSuccess>");
  EXPECT_EQ(rig.toastQueue.shown().value()[0].kind, AlertType::success);
  EXPECT_FALSE(c->removing());
}

TEST(DeviceManagement, RemovingTheOnlyRowOfPageOneReloadsItEmpty) {
  DeviceRig rig;
  rig.devices.push_back({9, "other", "Laptop", "t"});
  auto c = rig.make();
  async::runToCompletion(rig.ex, c->load());
  rig.removeRow(*c, 0, true);
  // Page 1 is fetched by the first load and again after the removal; there is no earlier page to
  // step back to.
  EXPECT_EQ(rig.fetched, (std::vector<std::int64_t>{1, 1}));
  EXPECT_EQ(c->query().view().bodyKind(), PagedBodyKind::empty);
}

TEST(DeviceManagement, ThisDeviceIsDisconnectedFirstOnlyWhileTheTunnelRuns) {
  struct Case {
    ShellConnectionPhase phase;
    bool switching;
    std::size_t row;  // 0 is this device ("imei-1"), 1 another one
    bool disconnects;
  };
  // A tunnel that is up, coming up or going down counts as running, and the switching flag counts
  // even while the phase is idle. Idle and failed without that flag need no disconnect. In the
  // last case the tunnel is up but the row is another device, so the tunnel stays.
  const Case cases[] = {
      {ShellConnectionPhase::connected, false, 0, true},
      {ShellConnectionPhase::connecting, false, 0, true},
      {ShellConnectionPhase::disconnecting, false, 0, true},
      {ShellConnectionPhase::idle, true, 0, true},
      {ShellConnectionPhase::idle, false, 0, false},
      {ShellConnectionPhase::failed, false, 0, false},
      {ShellConnectionPhase::connected, false, 1, false},
  };
  for (const Case& k : cases) {
    DeviceRig rig;
    rig.bind(2);
    rig.connection.phase = k.phase;
    rig.connection.switching = k.switching;
    auto c = rig.make();
    async::runToCompletion(rig.ex, c->load());
    rig.removeRow(*c, k.row, true);
    // The question names the row by its title, which is numbered from 1: index 0 asks about "PC
    // 1".
    const std::string ask = "ask:PC " + std::to_string(k.row + 1);
    // The whole log is compared, so the order counts too: the disconnect must fall between the
    // question and the removal.
    const std::vector<std::string> expected =
        k.disconnects ? std::vector<std::string>{ask, "disconnect", "remove"}
                      : std::vector<std::string>{ask, "remove"};
    EXPECT_EQ(rig.log, expected) << shell::phaseName(k.phase) << " switching=" << k.switching
                                 << " row=" << k.row;
  }
}

TEST(DeviceManagement, OneRemovalAtATimeAndACancelFreesTheNextAtOnce) {
  DeviceRig rig;
  rig.bind(3);
  auto c = rig.make();
  async::runToCompletion(rig.ex, c->load());

  async::Task<void> first = c->remove(c->query().rows()[1]);
  rig.ex.runUntilIdle();
  EXPECT_TRUE(c->removing());
  async::Task<void> second = c->remove(c->query().rows()[2]);
  // The refused call needs no turn of the executor: its task is complete on return, and the
  // question count stays at one.
  EXPECT_TRUE(second.done());
  EXPECT_EQ(rig.questions, 1);

  rig.asked->setValue(false);
  async::runToCompletion(rig.ex, first);
  EXPECT_FALSE(c->removing());
  EXPECT_TRUE(rig.removed.empty());
  // Only the first load was fetched; a cancelled removal does not reload the list.
  EXPECT_EQ(rig.fetched.size(), 1u);

  // This would be ignored if the cancel had left removing_ set.
  rig.removeRow(*c, 2, true);
  EXPECT_EQ(rig.questions, 2);
  EXPECT_EQ(rig.removed.size(), 1u);
}

TEST(DeviceManagement, AFailedRemovalToastsTheReasonAndKeepsTheRow) {
  struct Case {
    std::exception_ptr failure;
    const char* text;
  };
  // A service message is shown as it stands. An empty message and an exception of another type
  // both fall back to the generic text.
  const Case cases[] = {
      {std::make_exception_ptr(business::ApiException("api_403", "Device is in use")),
       "Device is in use"},
      {std::make_exception_ptr(business::ApiException("stale_session", "")), "<genericError>"},
      {std::make_exception_ptr(std::runtime_error("socket")), "<genericError>"},
  };
  for (const Case& k : cases) {
    DeviceRig rig;
    rig.bind(2);
    rig.removeFailure = k.failure;
    auto c = rig.make();
    // Signed in again after the dialog opened: the removal still carries the old credentials.
    rig.generation = 4;
    async::runToCompletion(rig.ex, c->load());
    rig.removeRow(*c, 1, true);
    // The row at index 1 has id 2, and 3 is the generation from before the change to 4.
    EXPECT_EQ(rig.removed, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 3}}));
    ASSERT_EQ(rig.toastQueue.shown().value().size(), 1u);
    EXPECT_EQ(rig.toastQueue.shown().value()[0].message, k.text);
    EXPECT_EQ(rig.toastQueue.shown().value()[0].kind, AlertType::error);
    // A failed removal does not reload: the first load is still the only fetch, and both rows
    // stay.
    EXPECT_EQ(rig.fetched.size(), 1u);
    EXPECT_EQ(c->query().rows().size(), 2u);
    EXPECT_FALSE(c->removing());
  }
}

TEST(DeviceManagement, AClosedDialogIsLeftAlone) {
  // Closed while the question is up: nothing is removed.
  {
    DeviceRig rig;
    rig.bind(2);
    auto c = rig.make();
    async::runToCompletion(rig.ex, c->load());
    async::Task<void> removing = c->remove(c->query().rows()[1]);
    rig.ex.runUntilIdle();
    c->close();
    // The answer is yes, so only the closed state can stop the removal here.
    rig.asked->setValue(true);
    async::runToCompletion(rig.ex, removing);
    EXPECT_TRUE(rig.removed.empty());
    EXPECT_TRUE(rig.toastQueue.shown().value().empty());
  }
  // Closed while the service removes: removed, no toast, no reload, no error shown.
  {
    DeviceRig rig;
    rig.bind(2);
    auto c = rig.make();
    async::runToCompletion(rig.ex, c->load());
    async::Task<void> removing = c->remove(c->query().rows()[1]);
    rig.ex.runUntilIdle();
    rig.removeFailure = std::make_exception_ptr(business::ApiException("api_500", "late"));
    c->close();
    rig.asked->setValue(true);
    async::runToCompletion(rig.ex, removing);
    EXPECT_TRUE(rig.toastQueue.shown().value().empty());
    EXPECT_EQ(rig.fetched.size(), 1u);
  }
}

TEST(InvitationList, PagesAndMapsAnEmptyListsFailure) {
  async::VirtualExecutor ex;
  // Captured by reference, so one controller can first fail and then succeed.
  bool fail = true;
  InvitationListController c(
      {.fetch =
           [&](std::int64_t page) {
             if (fail) {
               return async::Task<business::InvitationPage>::fromError(
                   std::make_exception_ptr(business::ApiException("api_500", "down")));
             }
             business::InvitationPage p;
             p.rows = {{"x@y.z", "2026-05-01"}};
             // One more than the 20 rows of a page, so next() has a second page to go to.
             p.total = 21;
             p.currentPage = page;
             return async::Task<business::InvitationPage>::fromValue(p);
           },
       .text = [](const std::string& key) { return "<" + key + ">"; }});
  async::runToCompletion(ex, c.load());
  EXPECT_EQ(c.query().view().bodyKind(), PagedBodyKind::error);
  // The service's message is preferred to the generic text here too.
  EXPECT_EQ(c.query().view().error, "down");
  fail = false;
  async::runToCompletion(ex, c.load());
  async::runToCompletion(ex, c.next());
  EXPECT_EQ(c.query().page(), 2);
  ASSERT_EQ(c.query().rows().size(), 1u);
  EXPECT_EQ(c.query().rows()[0].email, "x@y.z");
}

}  // namespace
}  // namespace korvix::screens
