// The test host's command line and output: channel values from and to JSON.
#pragma once

#include <string>
#include <string_view>

#include "engine_plugin/testhost/test_host.h"
#include "support/error/error.h"
#include "toolkit/encodable_value.h"

namespace korvix_engine::testing {

// One JSON value as a channel value: null, booleans, strings, lists and maps (text keys) as they
// are; an integer literal as a 32-bit integer when it fits, else a 64-bit one; any other number
// as a double.
korvix::Result<korvix::toolkit::EncodableValue> ValueFromJson(std::string_view text);

// A channel value as compact JSON: byte and number lists become arrays, a map key that is not a
// text becomes its own JSON text.
std::string ValueToJson(const korvix::toolkit::EncodableValue& value);

// One reply as one JSON line without its line feed:
//   {"method":...,"success":<value>}
//   {"method":...,"error":{"code":...,"message":...}}
//   {"method":...,"notImplemented":true}
std::string ReplyJsonLine(const std::string& method, const Reply& reply);

}  // namespace korvix_engine::testing
