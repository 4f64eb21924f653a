// RFC 3339 time stamps as Go's time package writes and reads them.
//
// Namespace korvix::timefmt.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/error/error.h"

namespace korvix::timefmt {

using TimePoint = std::chrono::system_clock::time_point;

// Go's time.RFC3339Nano: "2006-01-02T15:04:05.999999999Z": the fraction keeps only its
// significant digits and disappears, with its ".", when it is zero. `utc_offset` 0 writes "Z";
// any other offset writes the local time and "+hh:mm" / "-hh:mm".
std::string FormatRfc3339Nano(TimePoint t, std::chrono::minutes utc_offset = {});
// Go's time.RFC3339: whole seconds ("2006-01-02T15:04:05Z"); the fraction is dropped.
std::string FormatRfc3339(TimePoint t, std::chrono::minutes utc_offset = {});

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" as Go's time.Parse with RFC3339
// does: fields range-checked, fraction of any length (beyond the clock's precision truncated).
// Errors: "parsing time: ..." without repeating the input.
Result<TimePoint> ParseRfc3339(std::string_view text);

}  // namespace korvix::timefmt
