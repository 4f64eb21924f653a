// The paged dialogs' shared machinery: one page state per open dialog that loads a page, keeps
// only the newest load's result, and decides what the body and the page bar show.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/async/state_cell.h"
#include "app/async/task.h"

namespace korvix::screens {

inline constexpr int kShellPageSize = 20;

template <class Row>
struct ShellPageSlice {
  std::vector<Row> rows;
  std::int64_t total = 0;
  std::int64_t currentPage = 1;
};

// What the paged body shows, in the order the rules are tried.
enum class PagedBodyKind { loading, error, empty, rows };

// The rules of the body and the page bar, over the plain numbers of a query.
struct PagedView {
  bool loading = true;
  bool hasError = false;
  std::string error;
  bool hasRows = false;
  std::int64_t page = 1;
  std::int64_t total = 0;

  PagedBodyKind bodyKind() const;
  bool barVisible() const;
  bool prevEnabled() const { return page > 1; }
  bool nextEnabled() const { return total >= 1 && page * kShellPageSize < total; }
};

// The error line of the body: the failure text trimmed; the network hint when that is empty or
// the node list's bare code.
std::string pagedErrorText(const std::string& error, const std::string& networkErrorText);

template <class Row>
class ShellPagedQuery {
 public:
  using Fetch = std::function<async::Task<ShellPageSlice<Row>>(std::int64_t page)>;
  using MapError = std::function<std::string(std::exception_ptr)>;
  // Told the mapped text of a failed load that kept the rows on screen (the owner toasts it).
  using KeptRowsError = std::function<void(const std::string&)>;

  explicit ShellPagedQuery(KeptRowsError onKeptRowsError = {}) : s_(std::make_shared<State>()) {
    s_->onKeptRowsError = std::move(onKeptRowsError);
  }
  ~ShellPagedQuery() { dispose(); }
  ShellPagedQuery(const ShellPagedQuery&) = delete;
  ShellPagedQuery& operator=(const ShellPagedQuery&) = delete;

  std::int64_t page() const { return s_->page; }
  std::int64_t total() const { return s_->total; }
  bool loading() const { return s_->loading; }
  const std::optional<std::string>& error() const { return s_->error; }
  const std::vector<Row>& rows() const { return s_->rows; }
  bool disposed() const { return s_->disposed; }
  // Changes by one after every change of the query; the body listens to it.
  async::StateCell<std::uint64_t>& revision() { return s_->revision; }

  PagedView view() const {
    return PagedView{
        s_->loading, s_->error.has_value(), s_->error.value_or(""), !s_->rows.empty(), s_->page,
        s_->total};
  }

  async::Task<void> run(Fetch fetch, MapError map) {
    return runAt(s_, s_->page, std::move(fetch), std::move(map));
  }
  async::Task<void> next(Fetch fetch, MapError map) {
    if (s_->disposed || s_->loading || s_->total <= 0 || s_->page * kShellPageSize >= s_->total) {
      return async::Task<void>::completed();
    }
    return runAt(s_, s_->page + 1, std::move(fetch), std::move(map));
  }
  async::Task<void> prev(Fetch fetch, MapError map) {
    if (s_->disposed || s_->loading || s_->page <= 1) return async::Task<void>::completed();
    return runAt(s_, s_->page - 1, std::move(fetch), std::move(map));
  }
  void dispose() {
    if (s_->disposed) return;
    s_->disposed = true;
    ++s_->generation;
  }

 private:
  struct State {
    std::int64_t page = 1;
    std::int64_t total = 0;
    bool loading = true;
    std::optional<std::string> error;
    std::vector<Row> rows;
    std::uint64_t generation = 0;
    bool disposed = false;
    KeptRowsError onKeptRowsError;
    async::StateCell<std::uint64_t> revision{0};
    void notify() { revision.set(revision.value() + 1); }
  };

  static async::Task<void> runAt(std::shared_ptr<State> s, std::int64_t page, Fetch fetch,
                                 MapError map) {
    if (s->disposed) co_return;
    const std::uint64_t generation = ++s->generation;
    s->loading = true;
    s->error.reset();
    s->notify();
    std::exception_ptr failure;
    ShellPageSlice<Row> slice;
    try {
      slice = co_await fetch(page);
    } catch (...) {
      failure = std::current_exception();
    }
    if (s->disposed || s->generation != generation) co_return;
    s->loading = false;
    if (!failure) {
      s->rows = std::move(slice.rows);
      s->total = slice.total;
      s->page = slice.currentPage;
      s->notify();
      co_return;
    }
    std::string text = map ? map(failure) : std::string();
    if (s->rows.empty()) {
      s->error = text;
      s->notify();
      co_return;
    }
    // The old page stays on screen; the failure is told once, not left on the body.
    s->notify();
    if (s->onKeptRowsError) s->onKeptRowsError(text);
  }

  std::shared_ptr<State> s_;
};

}  // namespace korvix::screens
