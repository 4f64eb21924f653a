// A stand-in of the drawer's actions for its tests: each entry records its name in `log` (the
// contact dialog with the contact's Telegram account) and completes at once.
#pragma once

#include <string>
#include <vector>

#include "app/screens/drawer/drawer.h"

namespace korvix::screens {

// Keeps a reference to the caller's vector, so the log must outlive this object; entries stand in
// call order.
class RecordingDrawerActions final : public DrawerActions {
 public:
  explicit RecordingDrawerActions(std::vector<std::string>& log) : log_(log) {}

  // The recorded strings are not always the method names: openPremium logs "premium" and
  // openRoutingRules logs "routing". Expectations must use the strings below.
  async::Task<void> signIn() override { return record("signIn"); }
  async::Task<void> logOut() override { return record("logOut"); }
  async::Task<void> changePassword() override { return record("changePassword"); }
  async::Task<void> openPremium() override { return record("premium"); }
  async::Task<void> openNotifications() override { return record("notifications"); }
  async::Task<void> openInvitations() override { return record("invitations"); }
  async::Task<void> openDevices() override { return record("devices"); }
  async::Task<void> openRoutingRules() override { return record("routing"); }
  async::Task<void> openPaymentRecords() override { return record("payments"); }
  async::Task<void> openFeedback() override { return record("feedback"); }
  // The log gets just the Telegram account, so "abc" is logged as "contact:abc"; lastContact keeps
  // the whole contact, and a later call overwrites it.
  async::Task<void> openContact(business::ContactInfo contact) override {
    lastContact = contact;
    return record("contact:" + contact.telegram);
  }
  async::Task<void> openVersionInfo() override { return record("version"); }
  async::Task<void> recoverNetwork() override { return record("recover"); }

  business::ContactInfo lastContact;

 private:
  // A plain function, not a coroutine: the name is logged during the call itself, even if the
  // returned task is never awaited.
  async::Task<void> record(std::string name) {
    log_.push_back(std::move(name));
    return async::Task<void>::completed();
  }
  std::vector<std::string>& log_;
};

}  // namespace korvix::screens
