// Diagnostic events of the plug-in: one line each, an event name and blank-separated key=value
// pairs. The sink keeps nothing; tests may watch the events.
#pragma once

#include <functional>
#include <string_view>

namespace korvix_engine {

void ReportPluginEvent(std::string_view event, std::string_view request_id = {});

using PluginEventObserver =
    std::function<void(std::string_view event, std::string_view request_id)>;
// Installs (or with an empty function removes) an observer; for tests.
void SetPluginEventObserver(PluginEventObserver observer);

}  // namespace korvix_engine
