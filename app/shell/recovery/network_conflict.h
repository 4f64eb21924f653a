// What the node sheet says when its node list cannot be loaded: a plain network error, or a
// hint that another VPN or a system proxy stands in the way.
#pragma once

#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/business/engine/korvix_engine.h"

namespace korvix::l10n {
class Translations;
}

namespace korvix::shell {

// Never fails: an inspection that fails reads as no conflict.
async::Task<business::NetworkConflictSnapshot> probeWindowsNetworkConflict(
    business::KorvixEngine engine);

// Whether a node list failure code is a network error (absent is not).
bool isWindowsNetworkListError(const std::optional<std::string>& code);

std::string windowsNetworkFailureCopy(
    const l10n::Translations& texts,
    const std::optional<business::NetworkConflictSnapshot>& snapshot);

// The text to show for a node list failure; none when it is no network error.
std::optional<std::string> windowsNetworkFailureLabel(
    const l10n::Translations& texts, const std::optional<std::string>& code,
    const std::optional<business::NetworkConflictSnapshot>& snapshot);

}  // namespace korvix::shell
