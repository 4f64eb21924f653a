#include "support/engine_wire/engine_wire.h"

#include <gtest/gtest.h>

namespace korvix::engine_wire {
namespace {

TEST(EngineWire, EveryStateAndCodeReadsBackFromItsText) {
  for (const EngineStateText& e : kEngineStates) {
    EXPECT_EQ(wireText(e.state), e.wire);
    EXPECT_EQ(engineStateOf(e.wire), e.state);
  }
  for (const EngineErrorCodeText& e : kEngineErrorCodes) {
    EXPECT_EQ(wireText(e.code), e.wire);
    EXPECT_EQ(engineErrorCodeOf(e.wire), e.code);
  }
  // Texts are exact: another case or an unknown name is no state.
  EXPECT_EQ(engineStateOf("running"), std::nullopt);
  EXPECT_EQ(engineStateOf("Paused"), std::nullopt);
  EXPECT_EQ(engineErrorCodeOf("engine_spawn"), std::nullopt);
}

}  // namespace
}  // namespace korvix::engine_wire
