/*
 * Checks that the wire tables and their look-ups agree, by walking each tested table row by row,
 * and that the strict and the lenient reading of a routing mode differ as intended. A row added to
 * one of these tables is covered without a change here.
 */
#include "support/engine_wire/engine_wire.h"

#include <gtest/gtest.h>

namespace korvix::engine_wire {
namespace {

TEST(EngineWire, EveryStateAndCodeReadsBackFromItsText) {
  for (const EngineStateText& e : kEngineStates) {
    EXPECT_EQ(wireText(e.state), e.wire);
    // The look-up returns the first matching row, so two rows sharing a text would fail here.
    EXPECT_EQ(engineStateOf(e.wire), e.state);
  }
  for (const EngineErrorCodeText& e : kEngineErrorCodes) {
    EXPECT_EQ(wireText(e.code), e.wire);
    EXPECT_EQ(engineErrorCodeOf(e.wire), e.code);
  }
  for (const RoutingModeText& e : kRoutingModes) {
    EXPECT_EQ(wireText(e.mode), e.wire);
    EXPECT_EQ(routingModeOf(e.wire), e.mode);
  }
  // One way only: helper codes have no look-up from text.
  for (const HelperErrorCodeText& e : kHelperErrorCodes) EXPECT_EQ(wireText(e.code), e.wire);
  // Texts are exact: another case or an unknown name is no state.
  EXPECT_EQ(engineStateOf("running"), std::nullopt);
  EXPECT_EQ(engineStateOf("Paused"), std::nullopt);
  EXPECT_EQ(engineErrorCodeOf("engine_spawn"), std::nullopt);
  EXPECT_EQ(routingModeOf("Global"), std::nullopt);
  EXPECT_EQ(routingModeOf(""), std::nullopt);
}

TEST(EngineWire, TheHelperReadsGlobalInAnyCaseAndEverythingElseAsRule) {
  struct Case {
    std::string_view text;
    RoutingMode mode;
  };
  // "globa" and "globall" fail on length alone; "direct" has six letters like "global" and so
  // reaches the letter comparison.
  for (const Case& c : {Case{"global", RoutingMode::global}, Case{"GLOBAL", RoutingMode::global},
                        Case{"gLoBaL", RoutingMode::global}, Case{"rule", RoutingMode::rule},
                        Case{"", RoutingMode::rule}, Case{"globa", RoutingMode::rule},
                        Case{"globall", RoutingMode::rule}, Case{"direct", RoutingMode::rule}}) {
    EXPECT_EQ(routingModeOfRequest(c.text), c.mode) << c.text;
  }
}

}  // namespace
}  // namespace korvix::engine_wire
