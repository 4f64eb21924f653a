// How every payment screen closes itself: its dialog closes with `result`, whether it is the top
// one or covered by another (the one above stays). The screen below every dialog is no dialog
// and cannot be closed this way.
#pragma once

#include <QVariant>
#include <memory>

#include "app/screens/widgets/dialog_host.h"

namespace korvix::screens {

// True when it closed the dialog; false when there is none, it has closed already, or no host
// shows it.
inline bool closePaymentRoute(DialogVm* dialog, const QVariant& result = QVariant()) {
  if (!dialog || !dialog->isOpen()) return false;
  // The token outlives the view model, which its host deletes once the dialog has closed.
  std::shared_ptr<const bool> open = dialog->openToken();
  dialog->close(result);
  return !*open;
}

}  // namespace korvix::screens
