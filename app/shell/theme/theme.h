// The light and dark themes and the user's choice between them.
#pragma once

#include <cstdint>
#include <string>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/prefs/maintenance_writes.h"
#include "app/business/prefs/preference_store.h"

namespace korvix::theme {

enum class AppThemeMode { light, dark };

inline constexpr char kThemeModePreference[] = "theme_mode";

// "light" or "dark".
const char* AppThemeModeName(AppThemeMode mode);
// "AppThemeMode.light" or "AppThemeMode.dark".
std::string ToString(AppThemeMode mode);

// Colours are 0xAARRGGBB.
struct AppThemeData {
  bool dark = false;
  uint32_t text = 0;
  uint32_t background = 0;
  uint32_t bottomSheet = 0;
  uint32_t focusedBorder = 0;
  uint32_t floatingLabel = 0;
  // Common to both themes.
  uint32_t buttonBackground = 0xFF7864F6;
  uint32_t buttonForeground = 0xFFFDFCFF;
  uint32_t inputFill = 0x1A9280FF;
  uint32_t prefixIcon = 0xFF7864F6;
  uint32_t textButtonBackground = 0x1A9280FF;
  double cornerRadius = 8;
  double inputPadding = 12;
  double hintOpacity = 0.5;
  double hintSize = 14;
  double appBarIconSize = 24;
};

class AppTheme {
 public:
  static AppThemeData lightTheme();
  static AppThemeData darkTheme();
  static AppThemeData forMode(AppThemeMode mode) {
    return mode == AppThemeMode::dark ? darkTheme() : lightTheme();
  }

 private:
  static AppThemeData build(bool dark, uint32_t text, uint32_t background, uint32_t bottom_sheet,
                            uint32_t focused_border, uint32_t floating_label);
};

class ThemeModeController {
 public:
  ThemeModeController(business::PreferenceStore& prefs, business::MaintenanceWrites& writes);

  AppThemeMode mode() const { return state_.value(); }
  async::StateCell<AppThemeMode>& state() { return state_; }

  // Sets the state, then stores the choice; fails (after the state changed) when the write is
  // refused or fails.
  async::Task<void> setMode(AppThemeMode mode);

  // Absent or empty: dark; "light" or "dark": that mode; anything else (also "Dark"): light.
  static AppThemeMode readInitial(const business::PreferenceStore& prefs);

 private:
  business::PreferenceStore& prefs_;
  business::MaintenanceWrites& writes_;
  async::StateCell<AppThemeMode> state_;
};

}  // namespace korvix::theme
