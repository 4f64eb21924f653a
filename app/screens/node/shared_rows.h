// An immutable list that is cheap to copy and to grow at its end. Copies share fixed-size blocks
// of elements; each copy sees only its first `size()` elements, which nobody changes once they
// have been published, so appending to the newest copy fills its last block in place while older
// copies keep seeing what they saw. Any other change (replacing an element, appending to an older
// copy) copies the one block it touches first. Growing never moves the elements already there,
// and no allocation is larger than one block: a list of ten thousand rows is a few dozen small
// blocks, not one buffer reallocated as it doubles.
#pragma once

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

namespace korvix::screens {

template <class T>
class SharedRows {
 public:
  static constexpr std::size_t kBlock = 128;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return (*rows_)[i_]; }
    pointer operator->() const { return &(*rows_)[i_]; }
    reference operator[](difference_type n) const { return (*rows_)[i_ + n]; }
    const_iterator& operator++() { return ++i_, *this; }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++i_;
      return t;
    }
    const_iterator& operator--() { return --i_, *this; }
    const_iterator operator--(int) {
      const_iterator t = *this;
      --i_;
      return t;
    }
    const_iterator& operator+=(difference_type n) { return i_ += n, *this; }
    const_iterator& operator-=(difference_type n) { return i_ -= n, *this; }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.i_ == b.i_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.i_ <=> b.i_;
    }

   private:
    friend class SharedRows;
    const_iterator(const SharedRows* rows, std::size_t i) : rows_(rows), i_(i) {}
    const SharedRows* rows_ = nullptr;
    std::size_t i_ = 0;
  };
  using value_type = T;
  using iterator = const_iterator;

  SharedRows() = default;
  SharedRows(std::vector<T> rows) {  // NOLINT: a list is a list, implicitly
    blocks_.reserve((rows.size() + kBlock - 1) / kBlock);
    for (T& row : rows) push_back(std::move(row));
  }
  SharedRows(std::initializer_list<T> rows) : SharedRows(std::vector<T>(rows)) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return (*blocks_[i / kBlock])[i % kBlock]; }
  const T& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("SharedRows::at");
    return (*this)[i];
  }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

  // Whether `other` is this list or an earlier state of it that this one grew from: its
  // elements are this list's first ones without comparing them.
  bool extends(const SharedRows& other) const {
    if (other.size_ == 0) return true;
    if (other.size_ > size_) return false;
    for (std::size_t b = 0; b < other.blocks_.size(); ++b) {
      if (blocks_[b] != other.blocks_[b]) return false;
    }
    return true;
  }

  void push_back(T row) {
    const std::size_t inLast = size_ % kBlock;
    if (inLast == 0) {
      blocks_.push_back(newBlock());
    } else if (blocks_.back()->size() != inLast) {
      // Another copy appended to this block already: continue in a copy of what this one sees.
      blocks_.back() = copyOf(*blocks_.back(), inLast);
    }
    blocks_.back()->push_back(std::move(row));
    ++size_;
  }
  // Replaces element `i`; copies its block unless this copy is the block's only user.
  void replace(std::size_t i, T row) {
    std::shared_ptr<std::vector<T>>& block = blocks_[i / kBlock];
    if (block.use_count() > 1) {
      const bool last = i / kBlock == blocks_.size() - 1;
      block = copyOf(*block, last ? size_ - (blocks_.size() - 1) * kBlock : kBlock);
    }
    (*block)[i % kBlock] = std::move(row);
  }
  std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

  friend bool operator==(const SharedRows& a, const SharedRows& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (a.blocks_[i / kBlock] == b.blocks_[i / kBlock]) {
        i = (i / kBlock + 1) * kBlock - 1;  // the same block: the same elements
        continue;
      }
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }
  friend bool operator==(const SharedRows& a, const std::vector<T>& b) {
    if (a.size_ != b.size()) return false;
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (!(a[i] == b[i])) return false;
    }
    return true;
  }

 private:
  static std::shared_ptr<std::vector<T>> newBlock() {
    auto block = std::make_shared<std::vector<T>>();
    block->reserve(kBlock);
    return block;
  }
  static std::shared_ptr<std::vector<T>> copyOf(const std::vector<T>& block, std::size_t count) {
    auto copy = newBlock();
    copy->assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
    return copy;
  }

  std::vector<std::shared_ptr<std::vector<T>>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace korvix::screens
