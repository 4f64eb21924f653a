// Stand-ins for the account dialogs' tests: business calls that wait until the test answers
// them, recording their arguments.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/business/errors/errors.h"
#include "app/screens/auth/account_dialogs.h"
#include "app/shell/l10n/app_locale.h"

namespace korvix::screens::testing {

// Calls of one kind: each waits for the test's answer, oldest first.
template <class T>
class PendingCalls {
 public:
  async::Task<T> add(std::vector<std::string> args) {
    calls.push_back(std::move(args));
    promises_.emplace_back();
    return promises_.back().task();
  }
  template <class... U>
  void answer(U&&... v) {
    promises_.front().setValue(std::forward<U>(v)...);
    promises_.pop_front();
  }
  void fail(std::string message) {
    promises_.front().fail(business::ApiException("api_400", std::move(message), 400));
    promises_.pop_front();
  }
  size_t waiting() const { return promises_.size(); }
  std::vector<std::vector<std::string>> calls;

 private:
  std::deque<async::Promise<T>> promises_;
};

// The account's calls, each held until the test answers it.
struct FakeAccount {
  PendingCalls<business::SignInPtr> signIn, signUp;
  PendingCalls<void> guest, sendCode, reset, change;

  AuthServices& services() { return services_; }

 private:
  struct Services final : AuthServices {
    explicit Services(FakeAccount& a) : a(a) {}
    async::Task<business::SignInPtr> signIn(std::string e, std::string p) override {
      return a.signIn.add({e, p});
    }
    async::Task<business::SignInPtr> signUp(std::string c, std::string e, std::string i,
                                            std::string p, std::string r) override {
      return a.signUp.add({c, e, i, p, r});
    }
    async::Task<void> ensureGuestDeviceSession() override { return a.guest.add({}); }
    async::Task<void> sendEmailCode(std::string e, business::EmailCodeType t,
                                    std::optional<std::int64_t> g) override {
      return a.sendCode.add(
          {e, std::to_string(static_cast<int>(t)), g ? std::to_string(*g) : std::string("-")});
    }
    async::Task<void> resetPassword(std::string c, std::string e, std::string p,
                                    std::string r) override {
      return a.reset.add({c, e, p, r});
    }
    async::Task<void> changePassword(std::string c, std::int64_t g, std::string p,
                                     std::string r) override {
      return a.change.add({c, std::to_string(g), p, r});
    }
    FakeAccount& a;
  };
  Services services_{*this};
};

// The session and connection as a log-out test sets them: idle, and a disconnect and sign-out
// that are done at once unless set.
struct StubLogOutSession final : LogOutSession {
  std::function<std::int64_t()> generation = [] { return std::int64_t{1}; };
  std::function<shell::ShellConnectionState()> state = [] {
    return shell::ShellConnectionState::cleanIdle();
  };
  std::function<async::Task<void>()> stop = [] { return async::Task<void>::completed(); };
  std::function<async::Task<void>(std::int64_t)> signOut = [](std::int64_t) {
    return async::Task<void>::completed();
  };

  std::int64_t credentialGeneration() const override { return generation(); }
  shell::ShellConnectionState connection() const override { return state(); }
  async::Task<void> disconnect() override { return stop(); }
  async::Task<void> signOutToGuest(std::int64_t g) override { return signOut(g); }
};

inline business::SignInPtr signInResult(std::string email) {
  auto r = std::make_shared<business::SignInResult>();
  r->userInfo.email = std::move(email);
  return r;
}

// The catalogue of one language, kept for the life of a test.
struct TestTexts final : AuthTexts {
  explicit TestTexts(l10n::AppLocale locale = l10n::AppLocale::en)
      : catalogue(l10n::buildSync(locale)) {}
  const AuthTexts& get() const { return *this; }
  const l10n::Translations& current() const override { return *catalogue; }
  std::unique_ptr<l10n::Translations> catalogue;
};

}  // namespace korvix::screens::testing
