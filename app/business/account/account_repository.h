// The app's access to the account endpoints of the service: the guest device session, the
// current user, sign-in, sign-up, sign-out, account removal, password change and reset, and
// e-mail codes.
//
// Every token the service hands out is committed through the token store's SessionTransactions,
// so a token from a request that another session change has overtaken is never stored. Results
// are shared objects because their currency is tracked by object identity.
//
// Passwords leave the app only as korvixPasswordDigest; neither a digest nor any request body
// is written to a log or an error text here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/async/single_flight.h"
#include "app/async/task.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/models/account_models.h"
#include "app/business/session/session_transactions.h"
#include "app/business/session/token_store.h"

namespace korvix::business {

// The MD5 digest of the password's UTF-8 bytes as 32 lower-case hexadecimal digits.
std::string korvixPasswordDigest(std::string_view password);

// What an e-mail code is for; the value is the "type" sent.
enum class EmailCodeType : int {
  register_ = 10,  // `register` is a C++ keyword
  forgotPassword = 20,
  changePassword = 30,
};

using UserSessionPtr = std::shared_ptr<const UserSession>;
using DeviceInitPtr = std::shared_ptr<const DeviceInitResult>;
using SignInPtr = std::shared_ptr<const SignInResult>;
// Runs inside the token commit of a sign-in or sign-up, after the token is stored and before any
// later session action.
using SignInCommitted = std::function<async::Task<void>(SignInPtr)>;

class AccountRepository {
 public:
  // The client and the store must outlive the repository.
  AccountRepository(KorvixHttpClient& apiClient, TokenStore& tokenStore);
  AccountRepository(const AccountRepository&) = delete;
  AccountRepository& operator=(const AccountRepository&) = delete;

  KorvixHttpClient& apiClient() const { return apiClient_; }
  TokenStore& tokenStore() const { return tokenStore_; }

  // GET "device/init": a new guest session, its token committed with the signed-in flag false.
  // Callers that arrive while one runs share it.
  async::Task<DeviceInitPtr> deviceInit();
  // GET "user/info": the session's user; a returned token is committed. Shared like deviceInit.
  async::Task<UserSessionPtr> fetchUserInfo();

  async::Task<SignInPtr> signIn(std::string email, std::string password,
                                SignInCommitted onCommitted = nullptr);
  async::Task<SignInPtr> signUp(std::string code, std::string email, std::string inviteCode,
                                std::string password, std::string repeatPassword,
                                SignInCommitted onCommitted = nullptr);
  // Both refused as "stale_session" / "credentials changed" when the credential generation the
  // caller saw is no longer current. The result is the new guest session.
  async::Task<SignInPtr> signOut(std::int64_t expectedCredentialGeneration);
  async::Task<SignInPtr> cancelAccount(std::int64_t expectedCredentialGeneration);

  async::Task<void> changePassword(std::string code, std::int64_t expectedCredentialGeneration,
                                   std::string password, std::string repeatPassword);
  async::Task<void> sendEmailCode(
      std::string email, EmailCodeType type,
      std::optional<std::int64_t> expectedCredentialGeneration = std::nullopt);
  async::Task<void> resetPassword(std::string code, std::string email, std::string password,
                                  std::string repeatPassword);

  // Forgets the session on this device only (no request): commits "no token" as an identity
  // change for `expected` (default: the present stamp), running `onRevoked` inside the commit.
  async::Task<void> signOutLocal(std::optional<SessionStamp> expected = std::nullopt,
                                 AsyncCallback onRevoked = nullptr);

 private:
  SessionTransactions& tx() const { return SessionTransactions::of(tokenStore_); }
  void clearPending();

  async::Task<UserSessionPtr> fetchUserInfoOnce();
  async::Task<UserSessionPtr> fetchUserInfoLeased(LeaseHandle lease, std::int64_t serial);
  async::Task<DeviceInitPtr> deviceInitOnce();
  async::Task<DeviceInitPtr> deviceInitLeased(LeaseHandle lease, std::int64_t serial);
  async::Task<SignInPtr> identityChange(std::string path, std::optional<json::Record> body,
                                        std::optional<std::int64_t> expectedGeneration,
                                        SignInCommitted onCommitted);
  async::Task<SignInPtr> sendIdentityChange(std::string path, std::optional<json::Record> body,
                                            SessionStamp begun, LeaseHandle lease,
                                            SignInCommitted onCommitted);
  async::Task<void> plainPost(std::string path, json::Record body,
                              std::optional<std::int64_t> expectedGeneration);

  KorvixHttpClient& apiClient_;
  TokenStore& tokenStore_;
  async::SingleFlight<DeviceInitPtr> pendingDeviceInit_;
  async::SingleFlight<UserSessionPtr> pendingUserInfo_;
};

}  // namespace korvix::business
