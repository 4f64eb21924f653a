// The journal as the engine sees it.
#pragma once

#include "engine_helper/engine/collaborators.h"
#include "engine_helper/recovery/recovery.h"

namespace korvix::recovery {

// Lets the engine use the recovery functions through its Journal interface. Each call is forwarded
// with the stored dependencies, and only Recover also needs the adapter. Nothing is cached here
// between calls.
class EngineJournal final : public engine::Journal {
 public:
  EngineJournal() : deps_(SystemDeps()), adapter_(&systemAdapter()) {}
  EngineJournal(Deps deps, Adapter* adapter) : deps_(std::move(deps)), adapter_(adapter) {}

  Result<std::string> Begin(const std::string& dir, std::string_view config) override {
    return recovery::Begin(deps_, dir, config);
  }
  Result<std::string> Reuse(const std::string& dir, std::string_view config) override {
    return recovery::Reuse(deps_, dir, config);
  }
  bool HasRecord(const std::string& dir) override { return recovery::HasRecord(deps_, dir); }
  Error Recover(const std::string& dir, bool allow_self) override {
    return RecoverWith(deps_, dir, allow_self, *adapter_);
  }

 private:
  Deps deps_;
  // Not owned. Recover dereferences it unchecked, so it must be non-null and outlive this object.
  Adapter* adapter_;
};

}  // namespace korvix::recovery
