// Where the anchored popup opens: below its anchor when there is room, else above it, centred on
// the anchor and kept inside the window with a margin of 10.
#pragma once

namespace korvix::screens {

struct PopupRect {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  friend bool operator==(const PopupRect&, const PopupRect&) = default;
};

struct PopupPlacementInput {
  double windowWidth = 0;
  double windowHeight = 0;
  double topInset = 0;     // the view's top system inset
  double bottomInset = 0;  // its bottom system inset
  PopupRect anchor;        // in window coordinates
  double contentWidth = 0;
  double contentHeight = 0;
  bool rightToLeft = false;
};

struct PopupPlacement {
  PopupRect box;       // the whole box, gap included, in window coordinates
  bool above = false;  // the box lies above the anchor (the gap then lies below the content)
  // The scale origin of the opening animation as fractions of the box's width and height.
  double originX = 0.5;
  double originY = 0;
  friend bool operator==(const PopupPlacement&, const PopupPlacement&) = default;
};

inline constexpr double kPopupMargin = 10;
inline constexpr double kPopupGap = 10;
inline constexpr double kPopupMinWidth = 50;

PopupPlacement placePopup(const PopupPlacementInput& in);

}  // namespace korvix::screens
