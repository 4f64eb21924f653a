/*
 * Drives the desktop shell handler directly, without a messenger, against a dialog service that
 * leaves its boxes open. A test makes the call, looks at the recorded request and only then closes
 * the box with a result of its choice, which tells a reply sent on closing from one sent too
 * early. One test runs alerts through a table of arguments and results; the other covers
 * notifications, the permission request, overlapping boxes and unknown method names.
 */
#include "host/desktop_shell_channel.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace korvix::host {
namespace {

using platform::MessageBoxButtons;
using platform::MessageBoxKind;
using platform::MessageBoxResult;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

// Records each box and keeps it open until the test closes it.
class FakeDialogs : public DialogService {
 public:
  struct Open {
    DialogRequest request;
    std::function<void(MessageBoxResult)> done;
  };
  std::deque<Open> open;
  // Returns with the box still open; `done`, and the reply it holds, live on in the deque until
  // CloseLast.
  void Show(const DialogRequest& request, std::function<void(MessageBoxResult)> done) override {
    open.push_back({request, std::move(done)});
  }
  void CloseLast(MessageBoxResult r) {
    // The entry is taken out before `done` runs, so the deque no longer lists the box while its
    // callback is at work. At least one box must be open, as back() on an empty deque is
    // undefined.
    auto box = std::move(open.back());
    open.pop_back();
    box.done(r);
  }
};

// `text` stays unset when a success carries no string, which keeps that apart from an empty text.
struct Reply {
  std::string kind;  // "success", "error", "notImplemented", "" while pending
  std::optional<std::string> text;
};

// The callbacks write through `out`, so the Reply must outlive the box, not just the handler call.
std::unique_ptr<toolkit::MethodResult> Capture(Reply* out) {
  return std::make_unique<toolkit::MethodResultFunctions>(
      [out](const EncodableValue* v) {
        out->kind = "success";
        if (v && v->Is<std::string>()) out->text = v->Get<std::string>();
      },
      [out](const std::string&, const std::string&, const EncodableValue*) { out->kind = "error"; },
      [out] { out->kind = "notImplemented"; });
}

// Builds the argument map of a call; a key given twice keeps its last value.
EncodableValue Args(std::initializer_list<std::pair<const char*, EncodableValue>> kv) {
  EncodableMap m;
  for (auto& [k, v] : kv) m[EncodableValue(k)] = v;
  return EncodableValue(m);
}

TEST(DesktopShell, AlertReplies) {
  struct Case {
    const char* name;
    EncodableValue args;
    MessageBoxResult closed;
    // The buttons the handler must ask for, not the one that was pressed.
    MessageBoxButtons buttons;
    std::string reply;
  };
  // The closing result is independent of the buttons, so a case can close a box that has only OK
  // with kCancel. With actions "quit" and "stay" and no label, that must give "quit", not "stay".
  const Case cases[] = {
      {"ok with primary",
       Args({{"primaryAction", "quit"}, {"secondaryAction", "stay"}, {"secondaryLabel", "No"}}),
       MessageBoxResult::kOk, MessageBoxButtons::kOkCancel, "quit"},
      {"cancel with secondary",
       Args({{"primaryAction", "quit"}, {"secondaryAction", "stay"}, {"secondaryLabel", "No"}}),
       MessageBoxResult::kCancel, MessageBoxButtons::kOkCancel, "stay"},
      {"no label: one button, closing counts as OK",
       Args({{"primaryAction", "quit"}, {"secondaryAction", "stay"}}), MessageBoxResult::kCancel,
       MessageBoxButtons::kOk, "quit"},
      {"no label and no primary", Args({{"secondaryAction", "stay"}}), MessageBoxResult::kOther,
       MessageBoxButtons::kOk, "dismiss"},
      {"cancel without secondary action", Args({{"secondaryLabel", "No"}}),
       MessageBoxResult::kCancel, MessageBoxButtons::kOk, "dismiss"},
      {"no arguments", EncodableValue(), MessageBoxResult::kOk, MessageBoxButtons::kOk, "dismiss"},
      {"non-text values read as empty",
       Args({{"primaryAction", int32_t{5}}, {"title", EncodableValue(true)}}),
       MessageBoxResult::kOk, MessageBoxButtons::kOk, "dismiss"},
      {"other result", Args({{"secondaryAction", "s"}, {"secondaryLabel", "l"}}),
       MessageBoxResult::kOther, MessageBoxButtons::kOkCancel, "dismiss"},
  };
  for (const Case& c : cases) {
    FakeDialogs dialogs;
    Reply reply;
    HandleDesktopShellCall(dialogs, {"alert", c.args}, Capture(&reply));
    // Stops the test here if no box was shown, since the lines below index the first one.
    ASSERT_EQ(dialogs.open.size(), 1u) << c.name;
    EXPECT_EQ(dialogs.open[0].request.kind, MessageBoxKind::kWarning) << c.name;
    EXPECT_EQ(dialogs.open[0].request.buttons, c.buttons) << c.name;
    EXPECT_EQ(reply.kind, "") << c.name << ": answered before the box closed";
    dialogs.CloseLast(c.closed);
    EXPECT_EQ(reply.kind, "success") << c.name;
    EXPECT_EQ(reply.text.value_or("<none>"), c.reply) << c.name;
  }
}

TEST(DesktopShell, NotifyPermissionAndUnknown) {
  FakeDialogs dialogs;
  Reply perm, notify, unknown, cased;
  HandleDesktopShellCall(dialogs, {"requestNotificationPermission", EncodableValue()},
                         Capture(&perm));
  EXPECT_EQ(perm.kind, "success");
  EXPECT_TRUE(dialogs.open.empty());

  HandleDesktopShellCall(dialogs, {"notify", Args({{"title", "T"}, {"body", "B"}})},
                         Capture(&notify));
  ASSERT_EQ(dialogs.open.size(), 1u);
  EXPECT_EQ(dialogs.open[0].request.title, "T");
  EXPECT_EQ(dialogs.open[0].request.body, "B");
  EXPECT_EQ(dialogs.open[0].request.kind, MessageBoxKind::kInformation);
  // A call that arrives while a box is open shows its own box at once; replies follow closing.
  HandleDesktopShellCall(dialogs, {"alert", EncodableValue()}, Capture(&unknown));
  ASSERT_EQ(dialogs.open.size(), 2u);
  // Closes the newer box, the alert. The notification's reply must stay pending, which shows that
  // each reply belongs to its own box and not to the order of the calls.
  dialogs.CloseLast(MessageBoxResult::kOk);
  EXPECT_EQ(unknown.kind, "success");
  EXPECT_EQ(notify.kind, "");
  dialogs.CloseLast(MessageBoxResult::kOk);
  EXPECT_EQ(notify.kind, "success");
  EXPECT_FALSE(notify.text.has_value());

  // Method names are matched with their case, so "Notify" is not "notify" and falls through to the
  // unknown answer.
  HandleDesktopShellCall(dialogs, {"Notify", EncodableValue()}, Capture(&cased));
  EXPECT_EQ(cased.kind, "notImplemented");
}

}  // namespace
}  // namespace korvix::host
