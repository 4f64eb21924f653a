// Look-ups in a table of an enumeration's values and their texts (a fixed array of rows with one
// member for the value and one for its text), both ways. Shared by every vocabulary that keeps
// its texts in such a table, so that each names only its table and its two members.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace korvix::text_table {

// The text of `value` in `table`; empty when the table has no row for it.
template <auto Value, auto Text, class Row, std::size_t N, class E>
constexpr std::string_view textOf(const Row (&table)[N], E value) {
  for (const Row& row : table) {
    if (row.*Value == value) return row.*Text;
  }
  return {};
}

// The value whose text is exactly `text`; none for any other text.
template <auto Value, auto Text, class Row, std::size_t N>
constexpr auto valueOf(const Row (&table)[N], std::string_view text)
    -> std::optional<std::remove_cvref_t<decltype(table[0].*Value)>> {
  for (const Row& row : table) {
    if (row.*Text == text) return row.*Value;
  }
  return std::nullopt;
}

}  // namespace korvix::text_table
