/*
 * Opens and saves a store against a FakePreferenceFile, whose flags are read on each call, so a
 * test can switch failures on while a store is open.
 */
#include "app/business/prefs/fake_preference_store.h"

namespace korvix::business {

korvix::Result<std::unique_ptr<FakePreferenceStore>> FakePreferenceStore::open(
    FakePreferenceFile& file) {
  if (file.failReads) {
    return korvix::Error::New("open fake preferences: permission denied",
                              korvix::ErrorKind::kPermission);
  }
  return std::unique_ptr<FakePreferenceStore>(new FakePreferenceStore(file));
}

bool FakePreferenceStore::persist(const PreferenceValues& values) {
  if (file_.failWrites) return false;
  // Counted only after the values are replaced.
  file_.values = values;
  ++file_.writes;
  return true;
}

}  // namespace korvix::business
