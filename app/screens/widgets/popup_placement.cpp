/*
 * Sizes the popup box, picks the side of the anchor, shifts the box sideways into the window and
 * derives the animation's origin from the result.
 */
#include "app/screens/widgets/popup_placement.h"

#include <algorithm>

namespace korvix::screens {

PopupPlacement placePopup(const PopupPlacementInput& in) {
  PopupRect anchor = in.anchor;
  if (in.rightToLeft) anchor.x = 0;

  const double boxW = std::max(kPopupMinWidth, in.contentWidth);
  const double boxH = in.contentHeight + kPopupGap;

  const double vpLeft = kPopupMargin;
  const double vpRight = in.windowWidth - kPopupMargin;
  const double vpTop = in.topInset + kPopupMargin;
  const double vpBottom = in.windowHeight - in.bottomInset - kPopupMargin;

  const double spaceAbove = anchor.y - vpTop;
  const double spaceBelow = vpBottom - anchor.bottom();
  const double maxH = std::max(0.0, std::min(boxH, std::max(spaceAbove, spaceBelow)));

  PopupPlacement out;
  // Below wins whenever the box fits there. With a box 210 high, 300 free above and 100 below,
  // maxH is 210 and 100 < 210 puts it above.
  out.above = spaceBelow < maxH;
  const double width = std::max(0.0, std::min(boxW, vpRight - vpLeft));
  const double height = maxH;

  const double centre = anchor.x + anchor.width / 2;
  double left = centre - width / 2;
  if (left + width > vpRight) {
    left = in.windowWidth - kPopupMargin - width;
  } else {
    left = std::max(left, kPopupMargin);
  }
  const double top = out.above ? anchor.y - height : anchor.bottom();
  out.box = PopupRect{left, top, width, height};

  // The box grows out of the edge nearest the anchor, under the anchor's centre, kept clear of
  // the box's rounded corners.
  double ox = std::max(centre - left, 15.0);
  // In a box 100 wide with the centre at 95, 95 > 85 moves the origin to 80, a fraction of 0.8.
  if (ox > width - 15) ox -= 15;
  out.originX = width > 0 ? std::clamp(ox / width, 0.0, 1.0) : 0.5;
  out.originY = out.above ? 1.0 : 0.0;
  return out;
}

}  // namespace korvix::screens
