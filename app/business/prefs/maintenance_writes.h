// The one funnel of the app's preference writes. While maintenance (a purge of old data, a
// migration) blocks writes, no store may write behind its back: a write is then refused without
// running, and the caller sees the failure instead of a silently lost value.
#pragma once

#include <cstddef>
#include <exception>
#include <type_traits>
#include <utility>

namespace korvix::business {

// The state error of a write refused while maintenance blocks writes.
class MaintenanceWriteBlocked : public std::exception {
 public:
  const char* what() const noexcept override { return "maintenance_write_blocked"; }
};

class MaintenanceWrites {
 public:
  // Refuses writes for as long as it lives.
  class Block {
   public:
    Block(Block&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Block& operator=(Block&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { release(); }
    void release() {
      if (owner_ != nullptr) --std::exchange(owner_, nullptr)->blocks_;
    }

   private:
    friend class MaintenanceWrites;
    explicit Block(MaintenanceWrites* owner) : owner_(owner) { ++owner_->blocks_; }
    MaintenanceWrites* owner_;
  };

  MaintenanceWrites() = default;
  MaintenanceWrites(const MaintenanceWrites&) = delete;
  MaintenanceWrites& operator=(const MaintenanceWrites&) = delete;

  // Runs the write at once and returns its result (a write that throws fails the caller). While
  // writes are blocked it runs nothing and throws MaintenanceWriteBlocked.
  template <class Write>
  std::invoke_result_t<Write&> run(Write&& write) {
    if (blocks_ > 0) throw MaintenanceWriteBlocked();
    ++pending_;
    struct Done {
      std::size_t& pending;
      ~Done() { --pending; }
    } done{pending_};
    return write();
  }

  // Blocks writes until the returned block (and every other one) is released. Maintenance takes
  // it when no write is pending.
  [[nodiscard]] Block block() { return Block(this); }

  bool blocked() const { return blocks_ > 0; }
  // Writes that have started and not ended (a write that reaches run again, for example).
  std::size_t pendingWrites() const { return pending_; }

 private:
  std::size_t blocks_ = 0;
  std::size_t pending_ = 0;
};

}  // namespace korvix::business
