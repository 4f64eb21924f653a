// Tables generated at build time by gen_unicode_tables.py (internal to korvix_support_text).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvix::text::tables {

struct Range {
  std::uint32_t lo;
  std::uint32_t hi;
};
struct CaseEntry {
  std::uint32_t rune;
  std::uint32_t upper;
  std::uint32_t lower;
};
struct FoldPair {
  std::uint32_t from;
  std::uint32_t to;
};

extern const Range kWhiteSpace[];
extern const std::size_t kWhiteSpaceSize;
extern const Range kPrint[];
extern const std::size_t kPrintSize;
extern const Range kLetter[];  // general category L
extern const std::size_t kLetterSize;
extern const Range kNumber[];  // general category N
extern const std::size_t kNumberSize;
extern const CaseEntry kCase[];  // sorted by rune; only runes whose upper or lower form differs
extern const std::size_t kCaseSize;
extern const FoldPair kOrbit[];  // sorted by from
extern const std::size_t kOrbitSize;

}  // namespace korvix::text::tables
