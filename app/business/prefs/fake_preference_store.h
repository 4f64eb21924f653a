// An in-memory preference store for tests, over a stand-in for the backing file that outlives
// the store (so a test can "restart" by opening a new store over the same file) and that can be
// told to fail reads (the open) and writes.
#pragma once

#include <memory>

#include "app/business/prefs/preference_store.h"
#include "support/error/error.h"

namespace korvix::business {

struct FakePreferenceFile {
  PreferenceValues values;  // what a reopened store reads
  bool failReads = false;   // open fails as for an unreadable file
  bool failWrites = false;  // writes answer false and leave `values` as they are
  int writes = 0;           // successful writes so far
  // Why a failed write failed.
  PreferenceWriteFailure failure = PreferenceWriteFailure::other;
};

class FakePreferenceStore final : public PreferenceStore {
 public:
  // `file` must outlive the store.
  static korvix::Result<std::unique_ptr<FakePreferenceStore>> open(FakePreferenceFile& file);

 private:
  FakePreferenceStore(FakePreferenceFile& file) : PreferenceStore(file.values), file_(file) {}
  bool persist(const PreferenceValues& values) override;
  PreferenceWriteFailure lastFailure() const override { return file_.failure; }

  FakePreferenceFile& file_;
};

}  // namespace korvix::business
