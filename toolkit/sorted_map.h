// An ordered map kept as one sorted array of entries. It offers the part of std::map's interface
// that channel values use, iterates in key order as std::map does, and costs one allocation for
// the whole map instead of one per entry, which is what decoding a message mostly pays for.
//
// Unlike std::map, inserting or erasing an entry moves the entries after it: iterators, pointers
// and references into the map are only valid until the next insertion or erasure.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace korvix::toolkit {

template <class K, class V>
class SortedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using size_type = std::size_t;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  SortedMap() = default;
  // As with std::map, the first of repeated keys is kept.
  SortedMap(std::initializer_list<value_type> entries) {
    items_.reserve(entries.size());
    for (const auto& e : entries) insert(e);
  }
  template <class It>
  SortedMap(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  const_iterator cbegin() const { return items_.cbegin(); }
  const_iterator cend() const { return items_.cend(); }

  size_type size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(size_type n) { items_.reserve(n); }

  iterator lower_bound(const K& key) {
    return std::lower_bound(items_.begin(), items_.end(), key, KeyLess());
  }
  const_iterator lower_bound(const K& key) const {
    return std::lower_bound(items_.begin(), items_.end(), key, KeyLess());
  }
  iterator find(const K& key) {
    auto it = lower_bound(key);
    return it != end() && !(key < it->first) ? it : end();
  }
  const_iterator find(const K& key) const {
    auto it = lower_bound(key);
    return it != end() && !(key < it->first) ? it : end();
  }
  size_type count(const K& key) const { return find(key) != end() ? 1 : 0; }
  bool contains(const K& key) const { return find(key) != end(); }

  V& at(const K& key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("SortedMap::at: no such key");
    return it->second;
  }
  const V& at(const K& key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("SortedMap::at: no such key");
    return it->second;
  }
  V& operator[](const K& key) { return try_emplace(key).first->second; }
  V& operator[](K&& key) { return try_emplace(std::move(key)).first->second; }

  template <class... Args>
  std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
    return TryEmplace(key, std::forward<Args>(args)...);
  }
  template <class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    return TryEmplace(std::move(key), std::forward<Args>(args)...);
  }
  // With a hint: when the key belongs at the hint (the end, for keys that arrive in order) no
  // search is made.
  template <class... Args>
  iterator try_emplace(const_iterator hint, const K& key, Args&&... args) {
    return TryEmplaceAt(hint, key, std::forward<Args>(args)...);
  }
  template <class... Args>
  iterator try_emplace(const_iterator hint, K&& key, Args&&... args) {
    return TryEmplaceAt(hint, std::move(key), std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(const value_type& entry) {
    return try_emplace(entry.first, entry.second);
  }
  std::pair<iterator, bool> insert(value_type&& entry) {
    return try_emplace(std::move(entry.first), std::move(entry.second));
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return insert(value_type(std::forward<Args>(args)...));
  }
  template <class M>
  std::pair<iterator, bool> insert_or_assign(const K& key, M&& value) {
    auto [it, added] = try_emplace(key, std::forward<M>(value));
    if (!added) it->second = std::forward<M>(value);
    return {it, added};
  }

  // For decoders that fill an entry where it stays: AppendEntry adds an entry with an empty key
  // and value at the end. Once its key is filled, SettleLast keeps it there when the key is the
  // largest so far (keys written by an ordered encoder always are), or else moves it to its
  // place. When the key is already present the appended entry is dropped and the earlier one is
  // returned, for the caller to overwrite its value. Until SettleLast, the map is out of order.
  value_type& AppendEntry() { return items_.emplace_back(); }
  iterator SettleLast() {
    const auto last = std::prev(items_.end());
    if (last == items_.begin() || std::prev(last)->first < last->first) return last;
    const auto it = std::lower_bound(items_.begin(), last, last->first, KeyLess());
    if (!(last->first < it->first)) {
      items_.pop_back();
      return it;
    }
    std::rotate(it, last, items_.end());
    return it;
  }

  iterator erase(const_iterator pos) { return items_.erase(pos); }
  size_type erase(const K& key) {
    auto it = find(key);
    if (it == end()) return 0;
    items_.erase(it);
    return 1;
  }

  friend bool operator==(const SortedMap& a, const SortedMap& b) { return a.items_ == b.items_; }
  friend bool operator!=(const SortedMap& a, const SortedMap& b) { return !(a == b); }

 private:
  template <class Key, class... Args>
  iterator EmplaceAt(const_iterator pos, Key&& key, Args&&... args) {
    return items_.emplace(pos, std::piecewise_construct,
                          std::forward_as_tuple(std::forward<Key>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
  }
  template <class Key, class... Args>
  std::pair<iterator, bool> TryEmplace(Key&& key, Args&&... args) {
    auto it = lower_bound(key);
    if (it != end() && !(key < it->first)) return {it, false};
    return {EmplaceAt(it, std::forward<Key>(key), std::forward<Args>(args)...), true};
  }
  template <class Key, class... Args>
  iterator TryEmplaceAt(const_iterator hint, Key&& key, Args&&... args) {
    const bool fits =
        (hint == cbegin() || std::prev(hint)->first < key) && (hint == cend() || key < hint->first);
    if (!fits) return TryEmplace(std::forward<Key>(key), std::forward<Args>(args)...).first;
    return EmplaceAt(hint, std::forward<Key>(key), std::forward<Args>(args)...);
  }

  struct KeyLess {
    bool operator()(const value_type& entry, const K& key) const { return entry.first < key; }
  };

  std::vector<value_type> items_;
};

}  // namespace korvix::toolkit
