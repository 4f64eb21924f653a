/*
 * A lookup passes from check() through the channel to decoded(), which turns the host's reply into
 * a list of texts or an error. networkType() wraps the same lookup in headerOf(), the one place
 * where failures are swallowed and become a value.
 */
#include "app/business/connectivity/connectivity_types.h"

#include <optional>

#include "app/async/combinators.h"
#include "app/async/errors.h"
#include "app/business/device/device_identity.h"

namespace korvix::business {

using toolkit::EncodableList;
using toolkit::EncodableValue;
using Kinds = std::vector<std::string>;

namespace {

std::exception_ptr missing() {
  return std::make_exception_ptr(async::MissingPluginException(
      std::string("No implementation found for method check on channel ") + kConnectivityChannel));
}

Kinds decode(const EncodableValue& reply) {
  const auto* list = reply.GetIf<EncodableList>();
  if (!list) throw async::TypeError("connectivity reply is not a list");
  Kinds kinds;
  for (const EncodableValue& v : *list) {
    const auto* text = v.GetIf<std::string>();
    // One wrong entry fails the whole list, wherever it stands: {"wifi", 3} is a TypeError, not
    // "wifi".
    if (!text) throw async::TypeError("connectivity reply holds a value that is not a text");
    kinds.push_back(*text);
  }
  return kinds;
}

async::Task<Kinds> decoded(async::Task<EncodableValue> reply) {
  EncodableValue value = co_await reply;
  co_return decode(value);
}

async::Task<std::string> headerOf(async::Task<Kinds> lookup) {
  // outcomeOf hands a failure over as a value, so nothing is thrown at this co_await and each kind
  // of error takes the same branch below.
  const async::Outcome<Kinds> kinds = co_await async::outcomeOf(std::move(lookup));
  if (!kinds) co_return "unknown";
  co_return resolveNetworkTypeHeader(kinds.value());
}

}  // namespace

ConnectivityTypes::ConnectivityTypes(toolkit::BinaryMessenger* messenger, async::Executor& executor)
    : channel_(messenger
                   ? std::make_unique<LoopMethodChannel>(messenger, kConnectivityChannel, executor)
                   : nullptr) {}

ConnectivityTypes::~ConnectivityTypes() = default;

async::Task<Kinds> ConnectivityTypes::check() {
  // Reported through the task rather than thrown, so callers handle a missing host and an unserved
  // channel in one way.
  if (!channel_) return async::Task<Kinds>::fromError(missing());
  try {
    return decoded(channel_->invoke("check", EncodableValue()));
  } catch (...) {
    // The call never left; nothing will answer it.
    return async::Task<Kinds>::fromError(std::current_exception());
  }
}

async::Task<std::string> ConnectivityTypes::networkType() { return headerOf(check()); }

}  // namespace korvix::business
