/*
 * Drives FeedbackController without a service or a window. The fixture's fakes hand out promises
 * that a test settles by hand, and the virtual executor then runs the waiting coroutines, so a
 * test can stop between request and answer. Tests usually load a captcha first, because a
 * submission without a key takes another path. Text lookup returns the key itself, so expected
 * messages are text keys unless the service's own message is shown.
 */
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <stdexcept>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/business/errors/errors.h"
#include "app/screens/feedback/feedback_dialog.h"

namespace korvix::screens {
namespace {

// The first two inputs differ just by the prefix and must give the same five bytes.
// "data:a,b,aGk=" is cut to "b,aGk=", whose remaining comma is not Base64.
TEST(CaptchaImage, DecodesPlainBase64AndDataAddresses) {
  const std::optional<std::string> none;
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"iVBORw0=", std::string("\x89PNG\r", 5)},
      {"data:image/png;base64,iVBORw0=", std::string("\x89PNG\r", 5)},
      {"data:,aGk=", std::string("hi")},
      {"data:a,b,aGk=", none},  // only what follows the first comma
      {"data:aGk=", none},      // no comma: decoded whole, which fails
      {"", none},
      {"not base64!", none},
      {"aGk", none},  // RFC 4648 wants the padding
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decodeCaptchaImage(in), want) << in;
}

struct SubmitCall {
  std::string title, desc, code, key;
  friend bool operator==(const SubmitCall&, const SubmitCall&) = default;
};

// The lambdas capture the fixture, whose members must therefore outlast the dialog.
class FeedbackTest : public ::testing::Test {
 protected:
  FeedbackTest() {
    FeedbackDeps d;
    // Each request gets its own promise at the back of the queue, so overlapping requests can be
    // answered in either order.
    d.fetchCaptcha = [this] {
      captchas.emplace_back();
      return captchas.back().task();
    };
    // One slot holds the promise of the latest submission, while submits keeps the arguments of
    // each one.
    d.submitFeedback = [this](std::string t, std::string de, std::string co, std::string k) {
      submits.push_back({t, de, co, k});
      submit.emplace();
      return submit->task();
    };
    d.toasts = &toasts;
    d.text = [](const std::string& key) { return key; };
    // Plays the view model's part: closing the dialog ends in closed(). dialog is still null when
    // this lambda is made and is read when it runs.
    d.close = [this] {
      ++closes;
      dialog->closed();
    };
    dialog = std::make_unique<FeedbackController>(std::move(d));
  }
  // Answers the oldest open request, so one must be waiting; the run afterwards lets reload()
  // store the result.
  void answerCaptcha(std::string image, std::string key) {
    captchas.front().setValue(business::CaptchaChallenge{std::move(image), std::move(key)});
    captchas.pop_front();
    ex.runUntilIdle();
  }
  void fill(std::string title, std::string desc, std::string code) {
    dialog->title().set(std::move(title));
    dialog->description().set(std::move(desc));
    dialog->code().set(std::move(code));
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& t : toasts.shown().value()) out.push_back(t.message);
    return out;
  }

  // Declared first because toasts takes it on construction; dialog comes last and is destroyed
  // before what its callbacks use.
  async::VirtualExecutor ex;
  ToastQueue toasts{ex, [] { return false; }};
  std::deque<async::Promise<business::CaptchaChallenge>> captchas;
  std::vector<SubmitCall> submits;
  std::optional<async::Promise<void>> submit;
  int closes = 0;
  std::unique_ptr<FeedbackController> dialog;
};

// The busy flag is set by the constructor, yet the single request comes from reloadCaptcha().
TEST_F(FeedbackTest, OpeningFetchesTheCaptcha) {
  EXPECT_TRUE(dialog->captchaBusy().busy());  // before the first frame already
  async::Task<void> r = dialog->reloadCaptcha();
  ASSERT_EQ(captchas.size(), 1u);
  answerCaptcha("aGk=", "k1");
  EXPECT_TRUE(r.done());
  EXPECT_FALSE(dialog->captchaBusy().busy());
  EXPECT_EQ(dialog->captchaImage().value(), "aGk=");
  EXPECT_EQ(dialog->captchaKey(), "k1");
}

// A good captcha is loaded first, so the empty image and key at the end show that the failure
// cleared them.
TEST_F(FeedbackTest, CaptchaFailureEmptiesTheBoxAndSaysSo) {
  async::Task<void> r = dialog->reloadCaptcha();
  answerCaptcha("aGk=", "k1");
  r = dialog->reloadCaptcha();
  captchas.front().fail(business::ApiException("network", "offline"));
  captchas.pop_front();
  async::runToCompletion(ex, r);
  EXPECT_EQ(dialog->captchaImage().value(), "");
  EXPECT_EQ(dialog->captchaKey(), "");
  EXPECT_FALSE(dialog->captchaBusy().busy());
  // The fixed text, not the service's message.
  EXPECT_EQ(messages(), std::vector<std::string>{"genericError"});
}

// What counts is the order of arrival, not of request: the second request is answered first, then
// the first one's answer replaces it. The promises are indexed directly because answerCaptcha()
// takes the oldest.
TEST_F(FeedbackTest, OverlappingCaptchasTheLastAnswerWins) {
  async::Task<void> a = dialog->reloadCaptcha();
  async::Task<void> b = dialog->reloadCaptcha();
  ASSERT_EQ(captchas.size(), 2u);
  captchas[1].setValue(business::CaptchaChallenge{"Yg==", "second"});
  ex.runUntilIdle();
  captchas[0].setValue(business::CaptchaChallenge{"YQ==", "first"});
  ex.runUntilIdle();
  EXPECT_EQ(dialog->captchaKey(), "first");
  EXPECT_EQ(dialog->captchaImage().value(), "YQ==");
}

// The captcha key is loaded beforehand, so an empty result can't come from the missing-key path.
// The blank inputs show that fields are trimmed before the check.
TEST_F(FeedbackTest, ChecksStopAtTheFirstFailureAndSendNothing) {
  struct Case {
    const char* title;
    const char* desc;
    const char* code;
    const char* want;
  };
  const Case cases[] = {
      {"", "", "", "feedbackTitleEmpty"},
      {" \t ", "d", "c", "feedbackTitleEmpty"},
      {"t", "\n \n", "", "feedbackDescriptionEmpty"},
      {"t", "d", "  ", "feedbackVerificationCodeEmpty"},
  };
  async::Task<void> r = dialog->reloadCaptcha();
  answerCaptcha("aGk=", "k1");
  for (const Case& c : cases) {
    // Clears the previous case's toast, so messages() holds just the one from this case.
    for (const auto& t : toasts.shown().value()) toasts.close(t.id);
    fill(c.title, c.desc, c.code);
    async::runToCompletion(ex, dialog->submit());
    EXPECT_EQ(messages(), std::vector<std::string>{c.want}) << c.want;
  }
  EXPECT_TRUE(submits.empty());
  // A failed field check must not cost the user the current captcha, so no new request is waiting.
  EXPECT_TRUE(captchas.empty());
}

// The two equal messages have different sources: the failed first load and the submission that
// found no key. The new captcha does not resend the feedback, and the typed code survives.
TEST_F(FeedbackTest, WithoutACaptchaKeyTheCaptchaIsFetchedAgain) {
  async::Task<void> r = dialog->reloadCaptcha();
  captchas.front().fail(std::runtime_error("down"));
  captchas.pop_front();
  async::runToCompletion(ex, r);
  fill("t", "d", "c");
  async::Task<void> s = dialog->submit();
  ex.runUntilIdle();
  EXPECT_FALSE(s.done());  // waits for the new captcha
  EXPECT_FALSE(dialog->submitBusy().busy());
  ASSERT_EQ(captchas.size(), 1u);
  answerCaptcha("aGk=", "k2");
  EXPECT_TRUE(s.done());
  EXPECT_TRUE(submits.empty());
  EXPECT_EQ(messages(), (std::vector<std::string>{"genericError", "genericError"}));
  EXPECT_EQ(dialog->code().value(), "c");
}

// Padding is removed on the way out: "  Slow  " is sent as "Slow" and " ab12 " as "ab12". The
// controller stores the image text undecoded, so a bad image does not block the submission.
TEST_F(FeedbackTest, AcceptedFeedbackThanksAndCloses) {
  async::Task<void> r = dialog->reloadCaptcha();
  answerCaptcha("not an image", "k1");  // an undecodable image keeps its key
  fill("  Slow  ", " It is slow\n", " ab12 ");
  async::Task<void> s = dialog->submit();
  ex.runUntilIdle();
  EXPECT_TRUE(dialog->submitBusy().busy());
  ASSERT_EQ(submits, (std::vector<SubmitCall>{{"Slow", "It is slow", "ab12", "k1"}}));
  // A second press while it runs sends nothing.
  async::runToCompletion(ex, dialog->submit());
  EXPECT_EQ(submits.size(), 1u);
  submit->setValue();
  async::runToCompletion(ex, s);
  EXPECT_EQ(messages(), std::vector<std::string>{"feedbackSuccess"});
  EXPECT_EQ(closes, 1);
}

// Follows a rejection step by step: the code is cleared and the message shown at once, but
// submitBusy waits for the new captcha, whose key "k2" replaces "k1".
TEST_F(FeedbackTest, RejectedCodeClearsTheFieldAndReloadsTheCaptcha) {
  async::Task<void> r = dialog->reloadCaptcha();
  answerCaptcha("YQ==", "k1");
  fill("t", "d", "wrong");
  async::Task<void> s = dialog->submit();
  ex.runUntilIdle();
  submit->fail(business::ApiException("captcha", "Wrong code"));
  ex.runUntilIdle();
  EXPECT_EQ(dialog->code().value(), "");
  EXPECT_EQ(dialog->title().value(), "t");
  EXPECT_EQ(dialog->description().value(), "d");
  EXPECT_EQ(messages(), std::vector<std::string>{"Wrong code"});
  EXPECT_TRUE(dialog->submitBusy().busy());  // until the new captcha is there
  ASSERT_EQ(captchas.size(), 1u);
  answerCaptcha("Yg==", "k2");
  EXPECT_TRUE(s.done());
  EXPECT_FALSE(dialog->submitBusy().busy());
  EXPECT_EQ(dialog->captchaImage().value(), "Yg==");
  EXPECT_EQ(dialog->captchaKey(), "k2");
  EXPECT_EQ(closes, 0);
}

// A std::runtime_error is not an ApiException, so its text "reset" stays hidden and the fallback
// appears. The reload that follows is left unanswered.
TEST_F(FeedbackTest, RejectionWithoutAMessageShowsTheGenericText) {
  async::Task<void> r = dialog->reloadCaptcha();
  answerCaptcha("YQ==", "k1");
  fill("t", "d", "c");
  async::Task<void> s = dialog->submit();
  ex.runUntilIdle();
  submit->fail(std::runtime_error("reset"));
  ex.runUntilIdle();
  EXPECT_EQ(messages(), std::vector<std::string>{"genericError"});
}

// A submission and a reload are both waiting when the dialog closes, then both get answers. The
// code still being "c" shows that the rejection path stopped before clearing it, and the key "k1"
// that the late captcha was ignored.
TEST_F(FeedbackTest, AnswersAfterCloseAreDropped) {
  async::Task<void> r = dialog->reloadCaptcha();
  answerCaptcha("YQ==", "k1");
  fill("t", "d", "c");
  async::Task<void> s = dialog->submit();
  async::Task<void> r2 = dialog->reloadCaptcha();
  ex.runUntilIdle();
  dialog->closed();
  submit->fail(business::ApiException("captcha", "Wrong code"));
  captchas.front().setValue(business::CaptchaChallenge{"Yg==", "k2"});
  captchas.pop_front();
  async::runToCompletion(ex, s);
  EXPECT_TRUE(messages().empty());
  // The reload's own promise was popped above, so an entry here could come only from send() asking
  // for another captcha.
  EXPECT_TRUE(captchas.empty());  // no reload
  EXPECT_EQ(dialog->code().value(), "c");
  EXPECT_EQ(dialog->captchaKey(), "k1");
  EXPECT_EQ(closes, 0);
}

}  // namespace
}  // namespace korvix::screens
