// Who is using the app (a guest device session or a signed-in user), the support contact and the
// node a connect would use. Every screen watches this record.
#pragma once

#include <optional>

#include "app/business/models/account_models.h"

namespace korvix::business {

struct ShellSessionState {
  std::optional<UserSession> session;  // none before the first bootstrap and after a local sign-out
  ContactInfo contact;
  bool loggedIn = false;
  std::optional<NodeSummary> selected;
  bool bootstrapped = false;

  bool isVip() const { return session && session->isVip == 1; }
  bool allowConnect() const { return session && session->allowConnect == 1; }
  bool needLogin() const { return bootstrapped && !allowConnect() && !loggedIn; }
  bool needPremium() const { return bootstrapped && session && loggedIn && !allowConnect(); }
  bool canBrowseNodes() const { return session && !needLogin(); }
  std::string freeTimeLabel(bool chinese) const {
    return session ? session->freeTimeLabel(chinese) : std::string();
  }

  friend bool operator==(const ShellSessionState&, const ShellSessionState&) = default;
};

}  // namespace korvix::business
