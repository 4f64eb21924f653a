// Parses a JSON text for a test, failing the test when it does not parse.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "support/json/json.h"

namespace korvix::business::testing {

inline korvix::json::Value parseJson(std::string_view text) {
  auto v = korvix::json::ParseValue(text);
  EXPECT_TRUE(v.ok()) << v.error().message();
  return v.ok() ? v.value() : korvix::json::Value();
}

}  // namespace korvix::business::testing
