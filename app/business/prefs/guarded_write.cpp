/*
 * Writes through the guard and, if saving fails, restores the earlier value before throwing.
 */
#include "app/business/prefs/guarded_write.h"

#include <variant>

namespace korvix::business {

void guardedPreferenceWrite(MaintenanceWrites& writes, PreferenceStore& prefs,
                            const std::string& key, const std::optional<std::string>& value) {
  const bool hadValue = prefs.containsKey(key);
  // Copied before the write, which would overwrite it.
  const PreferenceValue previous = hadValue ? prefs.values().find(key)->second : PreferenceValue();
  const bool saved =
      writes.run([&]() { return value ? prefs.setString(key, *value) : prefs.remove(key); });
  if (saved) return;
  if (!hadValue) {
    // The undo goes straight to the store; its result is ignored because the failure is reported
    // anyway.
    prefs.remove(key);
  } else if (const auto* text = std::get_if<std::string>(&previous)) {
    prefs.setString(key, *text);
  } else {
    prefs.setBool(key, std::get<bool>(previous));
  }
  throw PreferenceWriteFailed();
}

}  // namespace korvix::business
