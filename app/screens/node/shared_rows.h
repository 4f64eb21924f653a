// An immutable list that is cheap to copy and to grow at its end. Copies share one buffer; each
// copy sees only the first `size()` elements, which nobody changes once they have been
// published, so appending to the newest copy reuses the buffer while older copies keep seeing
// what they saw. Any other change (replacing an element, appending to an older copy) copies the
// visible part first.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace korvix::screens {

template <class T>
class SharedRows {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;

  SharedRows() = default;
  SharedRows(std::vector<T> rows)  // NOLINT: a list is a list, implicitly
      : buf_(rows.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(rows))),
        size_(buf_ ? buf_->size() : 0) {}
  SharedRows(std::initializer_list<T> rows) : SharedRows(std::vector<T>(rows)) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return (*buf_)[i]; }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("SharedRows::at");
    return (*buf_)[i];
  }
  const T& front() const { return (*buf_)[0]; }
  const T& back() const { return (*buf_)[size_ - 1]; }
  const_iterator begin() const { return buf_ ? buf_->cbegin() : const_iterator(); }
  const_iterator end() const {
    return buf_ ? buf_->cbegin() + static_cast<std::ptrdiff_t>(size_) : const_iterator();
  }

  // Whether `other` is this list or an earlier state of it that this one grew from: its
  // elements are this list's first ones without comparing them.
  bool extends(const SharedRows& other) const {
    return other.size_ == 0 || (buf_ == other.buf_ && size_ >= other.size_);
  }

  void push_back(T row) {
    own(size_ + 1);
    buf_->push_back(std::move(row));
    ++size_;
  }
  // Replaces element `i`; copies the visible part unless this copy is the buffer's only user.
  void replace(std::size_t i, T row) {
    if (buf_.use_count() > 1) detach();
    (*buf_)[i] = std::move(row);
  }
  std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

  friend bool operator==(const SharedRows& a, const SharedRows& b) {
    if (a.size_ != b.size_) return false;
    if (a.buf_ == b.buf_) return true;
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (!((*a.buf_)[i] == (*b.buf_)[i])) return false;
    }
    return true;
  }
  friend bool operator==(const SharedRows& a, const std::vector<T>& b) {
    if (a.size_ != b.size()) return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (!((*a.buf_)[i] == b[i])) return false;
    }
    return true;
  }

 private:
  // Makes the buffer one this copy may append to: its end is this copy's end.
  void own(std::size_t want) {
    if (!buf_) {
      buf_ = std::make_shared<std::vector<T>>();
    } else if (buf_->size() != size_) {
      detach();
    }
    if (buf_->capacity() < want) buf_->reserve(std::max(want, buf_->capacity() * 2));
  }
  void detach() { buf_ = std::make_shared<std::vector<T>>(begin(), end()); }

  std::shared_ptr<std::vector<T>> buf_;
  std::size_t size_ = 0;
};

}  // namespace korvix::screens
