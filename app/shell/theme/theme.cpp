/*
 * Builds the two palettes and keeps the chosen mode in a state cell backed by the preference
 * store. The controller reads the stored name once, at construction; later changes go to the cell
 * first and then through the maintenance writes to the store.
 */
#include "app/shell/theme/theme.h"

#include "app/async/errors.h"

namespace korvix::theme {

const char* AppThemeModeName(AppThemeMode mode) {
  return mode == AppThemeMode::dark ? "dark" : "light";
}

std::string ToString(AppThemeMode mode) {
  return std::string("AppThemeMode.") + AppThemeModeName(mode);
}

AppThemeData AppTheme::build(bool dark, uint32_t text, uint32_t background, uint32_t bottom_sheet,
                             uint32_t focused_border, uint32_t floating_label) {
  // Only the fields that differ between the themes are set; the rest keep the defaults of
  // AppThemeData.
  AppThemeData t;
  t.dark = dark;
  t.text = text;
  t.background = background;
  t.bottomSheet = bottom_sheet;
  t.focusedBorder = focused_border;
  t.floatingLabel = floating_label;
  return t;
}

AppThemeData AppTheme::lightTheme() {
  return build(false, 0xFF261C4E, 0xFFFDFCFF, 0xFFF6F2F9, 0xFF7864F6, 0xFF7864F6);
}

AppThemeData AppTheme::darkTheme() {
  return build(true, 0xFFFDFCFF, 0xFF261C4E, 0xFF343363, 0xFFFDFCFF, 0xFFFFFFFF);
}

ThemeModeController::ThemeModeController(business::PreferenceStore& prefs,
                                         business::MaintenanceWrites& writes)
    : prefs_(prefs), writes_(writes), state_(readInitial(prefs)) {}

AppThemeMode ThemeModeController::readInitial(const business::PreferenceStore& prefs) {
  std::string stored = prefs.getString(kThemeModePreference).value_or("");
  if (stored.empty() || stored == "dark") return AppThemeMode::dark;
  return AppThemeMode::light;
}

async::Task<void> ThemeModeController::setMode(AppThemeMode mode) {
  state_.set(mode);
  // A write can fail in two ways: run throws by itself while writes are blocked, and a false
  // result becomes the StateError below. Neither rolls the cell back.
  bool stored = writes_.run(
      [this, mode] { return prefs_.setString(kThemeModePreference, AppThemeModeName(mode)); });
  if (!stored) throw async::StateError("theme preference write failed");
  co_return;
}

}  // namespace korvix::theme
