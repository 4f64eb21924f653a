/*
 * Checks how stored names map to a mode, in which order a mode change reaches the state and the
 * store, and the palette colours. The preference tests open a fake store on an in-memory file
 * object, so they can plant a value before the store opens or look at what was written.
 */
#include "app/shell/theme/theme.h"

#include <gtest/gtest.h>

#include "app/async/testing.h"
#include "app/business/prefs/fake_preference_store.h"

namespace korvix::theme {
namespace {

TEST(ThemeMode, InitialStateAndNames) {
  const std::pair<std::optional<std::string>, AppThemeMode> cases[] = {
      {std::nullopt, AppThemeMode::dark}, {"", AppThemeMode::dark},
      {"dark", AppThemeMode::dark},       {"light", AppThemeMode::light},
      {"Dark", AppThemeMode::light},      {"blue", AppThemeMode::light},
  };
  for (const auto& [stored, want] : cases) {
    business::FakePreferenceFile file;
    // An absent value leaves the key out entirely, which is a different case from storing an empty
    // string.
    if (stored) file.values[kThemeModePreference] = *stored;
    auto prefs = std::move(business::FakePreferenceStore::open(file).value());
    EXPECT_EQ(ThemeModeController::readInitial(*prefs), want) << stored.value_or("-");
  }
  EXPECT_EQ(ToString(AppThemeMode::light), "AppThemeMode.light");
  EXPECT_EQ(ToString(AppThemeMode::dark), "AppThemeMode.dark");
}

TEST(ThemeMode, SetStoresAfterTheChange) {
  async::VirtualExecutor loop;
  business::FakePreferenceFile file;
  auto prefs = std::move(business::FakePreferenceStore::open(file).value());
  business::MaintenanceWrites writes;
  ThemeModeController c(*prefs, writes);
  // An empty file starts as dark, so the switch to light below is a real change.
  EXPECT_EQ(c.mode(), AppThemeMode::dark);
  async::runToCompletion(loop, c.setMode(AppThemeMode::light));
  EXPECT_EQ(std::get<std::string>(file.values[kThemeModePreference]), "light");
  // With writes blocked, setMode fails with the exception of the maintenance writes, not with its
  // own StateError.
  auto block = writes.block();
  EXPECT_THROW(async::runToCompletion(loop, c.setMode(AppThemeMode::dark)),
               business::MaintenanceWriteBlocked);
  // The mode was light before the refused call, so dark here shows that the state changed although
  // nothing was stored.
  EXPECT_EQ(c.mode(), AppThemeMode::dark);
}

TEST(AppTheme, Palettes) {
  AppThemeData light = AppTheme::lightTheme();
  AppThemeData dark = AppTheme::darkTheme();
  EXPECT_FALSE(light.dark);
  EXPECT_EQ(light.text, 0xFF261C4Eu);
  EXPECT_EQ(light.background, 0xFFFDFCFFu);
  EXPECT_EQ(light.bottomSheet, 0xFFF6F2F9u);
  EXPECT_EQ(light.focusedBorder, 0xFF7864F6u);
  EXPECT_EQ(light.floatingLabel, 0xFF7864F6u);
  EXPECT_TRUE(dark.dark);
  EXPECT_EQ(dark.text, 0xFFFDFCFFu);
  EXPECT_EQ(dark.background, 0xFF261C4Eu);
  EXPECT_EQ(dark.bottomSheet, 0xFF343363u);
  EXPECT_EQ(dark.focusedBorder, 0xFFFDFCFFu);
  EXPECT_EQ(dark.floatingLabel, 0xFFFFFFFFu);
  // This colour is not passed to build, so both palettes have to share the default.
  EXPECT_EQ(dark.buttonBackground, light.buttonBackground);
}

}  // namespace
}  // namespace korvix::theme
