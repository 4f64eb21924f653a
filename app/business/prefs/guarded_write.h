// A preference write that never leaves an unsaved value behind: the write goes through the
// maintenance guard, and when the store could not save it the store holds its previous value
// again, so that later reads do not show a choice that was never saved.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "app/business/prefs/maintenance_writes.h"
#include "app/business/prefs/preference_store.h"

namespace korvix::business {

// Failure of a preference write that the store could not save.
class PreferenceWriteFailed : public std::exception {
 public:
  const char* what() const noexcept override { return "preference_write_failed"; }
};

// Sets (or, without a value, removes) `key` through the guard. Throws MaintenanceWriteBlocked
// while maintenance blocks writes (nothing changes) and PreferenceWriteFailed when the store
// could not save it (the previous value is put back).
void guardedPreferenceWrite(MaintenanceWrites& writes, PreferenceStore& prefs,
                            const std::string& key, const std::optional<std::string>& value);

}  // namespace korvix::business
