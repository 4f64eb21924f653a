// The answers of the device and account paths.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tools/devservice/service_state.h"

namespace korvix::devservice::internal {

// Each handler is stored under its path and answers through ok, fail or okNoData. Those that
// dereference c.identity need it set before they run; device/init, sign-in, sign-up, the e-mail
// code and the password reset do not touch it.
void addAccountRoutes(std::map<std::string, Handler>& r) {
  r["device/init"] = [](State& s, Call& c) {
    const std::string imei = c.imei;
    Json data = s.guestSession(imei);
    data["contact"] = Json{{"email", "support@korvix.test"}, {"telegram", "@korvix_test"}};
    data["is_gr"] = 0;
    return ok(data);
  };
  r["user/info"] = [](State& s, Call& c) {
    Json u = s.userInfo(*c.identity, "");
    return ok(u);
  };
  r["user/signin"] = [](State& s, Call& c) {
    auto it = s.users.find(c.field("email"));
    // An unknown e-mail and a wrong password give the same answer. The field is compared with the
    // stored digest as it arrives; nothing is hashed here.
    if (it == s.users.end() || it->second.digest != c.field("password")) {
      return fail(1001, "wrong e-mail or password");
    }
    const std::string token = s.newToken("user");
    Identity id{true, it->first, c.imei};
    s.tokens[token] = id;
    auto& bound = s.boundDevices[id.email];
    // Signing in again on the same device must not add a second entry, because device/binds and
    // device/remove use positions in this list as ids.
    if (std::find(bound.begin(), bound.end(), id.imei) == bound.end()) bound.push_back(id.imei);
    // The default node is the second one, or the first when there is only one: four nodes give
    // min(1, 3) = 1, one node gives min(1, 0) = 0.
    return ok(Json{
        {"user_info", s.userInfo(id, token)},
        {"default_node_info", s.nodeJson(s.nodeAt(std::min<std::size_t>(1, s.nodeCount() - 1)))}});
  };
  r["user/signup"] = [](State& s, Call& c) {
    const std::string email = c.field("email");
    // The checks run in a fixed order and the first failure decides the answer: a wrong code
    // together with a bad e-mail gives 1002, not 1003.
    if (c.field("code") != s.options.emailCode) return fail(1002, "wrong e-mail code");
    if (email.empty() || email.find('@') == std::string::npos) return fail(1003, "bad e-mail");
    if (c.field("password").size() != 32 || c.field("password") != c.field("repassword")) {
      return fail(1004, "passwords do not match");
    }
    if (s.users.count(email) != 0) return fail(1005, "e-mail already registered");
    // Both numbers come from the user count before the insertion below: with no users yet they are
    // "u-1" and "INV1000", with one user "u-2" and "INV1001".
    User u{"u-" + std::to_string(s.users.size() + 1), c.field("password"),
           "INV" + std::to_string(1000 + s.users.size()), c.field("invite_code")};
    s.users[email] = u;
    const std::string token = s.newToken("user");
    Identity id{true, email, c.imei};
    s.tokens[token] = id;
    s.boundDevices[email].push_back(id.imei);
    return ok(Json{
        {"user_info", s.userInfo(id, token)},
        {"default_node_info", s.nodeJson(s.nodeAt(std::min<std::size_t>(1, s.nodeCount() - 1)))}});
  };
  r["user/signout"] = [](State& s, Call& c) {
    if (!c.identity->user) return fail(1010, "not signed in");
    // Copied before the token is erased, so the guest session is built without going back to
    // c.identity.
    const std::string imei = c.identity->imei;
    s.tokens.erase(c.token);
    return ok(s.guestSession(imei));
  };
  r["user/remove"] = [](State& s, Call& c) {
    if (!c.identity->user) return fail(1010, "not signed in");
    const std::string email = c.identity->email;
    const std::string imei = c.identity->imei;
    // Ends the account's sessions on all devices, not just the caller's. erase returns the next
    // iterator, which keeps the loop valid, and guest tokens are passed over.
    for (auto it = s.tokens.begin(); it != s.tokens.end();) {
      it = it->second.user && it->second.email == email ? s.tokens.erase(it) : std::next(it);
    }
    s.users.erase(email);
    s.boundDevices.erase(email);
    return ok(s.guestSession(imei));
  };
  r["user/change_password"] = [](State& s, Call& c) {
    if (!c.identity->user) return fail(1010, "not signed in");
    if (c.field("code") != s.options.emailCode) return fail(1002, "wrong e-mail code");
    if (c.field("password") != c.field("repassword")) return fail(1004, "passwords do not match");
    s.users[c.identity->email].digest = c.field("password");
    return okNoData();
  };
  // Nothing is sent: the code that the other handlers accept is the fixed one in the options.
  r["user/send_email_code"] = [](State&, Call& c) {
    if (c.field("email").find('@') == std::string::npos) return fail(1003, "bad e-mail");
    return okNoData();
  };
  r["user/reset_password"] = [](State& s, Call& c) {
    // Works without a session, so the account is found by the e-mail field, and an unknown e-mail
    // is reported before the code is looked at.
    auto it = s.users.find(c.field("email"));
    if (it == s.users.end()) return fail(1006, "unknown e-mail");
    if (c.field("code") != s.options.emailCode) return fail(1002, "wrong e-mail code");
    if (c.field("password") != c.field("repassword")) return fail(1004, "passwords do not match");
    it->second.digest = c.field("password");
    return okNoData();
  };
  r["device/binds"] = [](State& s, Call& c) {
    Json rows = Json::array();
    std::vector<std::string> imeis = {c.identity->imei};
    if (c.identity->user) imeis = s.boundDevices[c.identity->email];
    // Ids are positions counted from 1, given before page() cuts the list, so they run on across
    // pages. They are not stored: once device 1 is removed, the former device 2 is listed as 1.
    int id = 1;
    for (const std::string& imei : imeis) {
      rows.push_back(
          Json{{"id", id++}, {"imei", imei}, {"title", "device"}, {"created_time", "2026-12-01"}});
    }
    return ok(page(rows, c.intParam("page", 1), c.intParam("pageSize", 20)));
  };
  r["device/remove"] = [](State& s, Call& c) {
    if (!c.identity->user) return fail(1010, "not signed in");
    auto& bound = s.boundDevices[c.identity->email];
    int id = 0;
    // std::stoi throws on empty, non-numeric or overflowing text; id then stays 0 and the range
    // check below refuses it.
    try {
      id = std::stoi(c.field("device_id"));
    } catch (...) {
    }
    // The test for id < 1 comes first, so a negative number never reaches the unsigned cast. Id 2
    // then erases index 1.
    if (id < 1 || static_cast<std::size_t>(id) > bound.size()) return fail(1040, "unknown device");
    bound.erase(bound.begin() + (id - 1));
    return okNoData();
  };
  r["user/invites"] = [](State& s, Call& c) {
    Json rows = Json::array();
    // A guest has no invite code and gets an empty page. For a user, the rows are the accounts
    // whose invitedBy equals that user's own code.
    if (c.identity->user) {
      const std::string code = s.users[c.identity->email].inviteCode;
      for (const auto& [email, u] : s.users) {
        if (u.invitedBy == code)
          rows.push_back(Json{{"email", email}, {"created_time", "2026-12-02"}});
      }
    }
    return ok(page(rows, c.intParam("page", 1), c.intParam("pageSize", 20)));
  };
}

}  // namespace korvix::devservice::internal
