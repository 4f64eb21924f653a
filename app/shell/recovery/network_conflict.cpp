/*
 * Picks the text for a node list that failed to load. The failure code first decides whether this
 * is a network error at all; if so, the probed snapshot decides between the plain hint and the
 * conflict hint.
 */
#include "app/shell/recovery/network_conflict.h"

#include "app/async/combinators.h"
#include "app/shell/gen/translations.h"
#include "support/text/text.h"

namespace korvix::shell {

async::Task<business::NetworkConflictSnapshot> probeWindowsNetworkConflict(
    business::KorvixEngine engine) {
  auto inspection = engine.inspectNetworkConflict();
  // An inspection that fails finds no conflict.
  async::Outcome<business::NetworkConflictSnapshot> snapshot =
      co_await async::outcomeOf(std::move(inspection));
  co_return std::move(snapshot).valueOr({});
}

bool isWindowsNetworkListError(const std::optional<std::string>& code) {
  if (!code) return false;
  // Case and outer spaces are ignored, so " Timeout " matches "timeout". A blank code counts as a
  // network error, unlike an absent one.
  const std::string c(text::TrimAscii(text::AsciiToLower(*code)));
  return c.empty() || c == "nodes_failed" || c == "network" || c == "network error" ||
         c == "timeout" || c == "request timed out";
}

std::string windowsNetworkFailureCopy(
    const l10n::Translations& texts,
    const std::optional<business::NetworkConflictSnapshot>& snapshot) {
  // One foreign tunnel or an enabled user proxy is enough for the conflict hint; no snapshot means
  // the plain one.
  if (!snapshot || (snapshot->foreignTunnelCount < 1 && !snapshot->userProxyEnabled)) {
    return texts.networkErrorRecoverHint();
  }
  return texts.networkConflictOtherVpn();
}

std::optional<std::string> windowsNetworkFailureLabel(
    const l10n::Translations& texts, const std::optional<std::string>& code,
    const std::optional<business::NetworkConflictSnapshot>& snapshot) {
  if (!isWindowsNetworkListError(code)) return std::nullopt;
  return windowsNetworkFailureCopy(texts, snapshot);
}

}  // namespace korvix::shell
