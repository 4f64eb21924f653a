/*
 * Picks what a paged body shows, whether its page bar appears and which failure text it prints,
 * from plain values alone.
 */
#include "app/screens/widgets/paged_query.h"

#include <cctype>

namespace korvix::screens {

PagedBodyKind PagedView::bodyKind() const {
  if (loading) return PagedBodyKind::loading;
  if (hasError && !hasRows) return PagedBodyKind::error;
  if (!hasRows) return PagedBodyKind::empty;
  return PagedBodyKind::rows;
}

bool PagedView::barVisible() const {
  if (loading) return false;
  // On page 1, a total of 20 hides the bar (20 < 20 fails) and 21 shows it; a later page keeps it,
  // so the way back stays.
  return page > 1 || (hasRows && total > 0 && page * kShellPageSize < total);
}

std::string pagedErrorText(const std::string& error, const std::string& networkErrorText) {
  size_t b = 0, e = error.size();
  while (b < e && std::isspace(static_cast<unsigned char>(error[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(error[e - 1]))) --e;
  std::string trimmed = error.substr(b, e - b);
  if (trimmed.empty() || trimmed == "nodes_failed") return networkErrorText;
  return trimmed;
}

}  // namespace korvix::screens
