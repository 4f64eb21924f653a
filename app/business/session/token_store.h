// Storage of the session's one API token. Every operation is asynchronous; a failed write fails
// with ApiException "session_storage".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/business/session/session_transactions.h"

namespace korvix::business {

class TokenStore {
 public:
  TokenStore() = default;
  virtual ~TokenStore() = default;
  TokenStore(const TokenStore&) = delete;
  TokenStore& operator=(const TokenStore&) = delete;

  // The stored token; none when there is none or it is empty.
  virtual async::Task<std::optional<std::string>> read() = 0;
  // Stores the token, keeping the signed-in flag as it is.
  virtual async::Task<void> write(std::string token) = 0;
  virtual async::Task<void> writeSession(std::string token, bool loggedIn) = 0;
  virtual async::Task<void> clear() = 0;

 private:
  friend class SessionTransactions;
  std::unique_ptr<SessionTransactions> transactions_;
};

}  // namespace korvix::business
