// The device and invitation dialogs' dependencies over the app's container: the repositories kept
// alive by every request they start (a request may outlive its closed dialog), the credential
// generation of the moment, this device's id and the connection controller.
#pragma once

#include <functional>
#include <string>

#include "app/screens/drawer/device_dialogs.h"
#include "app/screens/drawer/drawer.h"

namespace korvix::providers {
class AppProviders;
}

namespace korvix::screens {

using TextLookup = std::function<std::string(const std::string& key)>;

// `toasts` must outlive the dialogs.
DeviceDialogDeps deviceDialogDeps(providers::AppProviders& p, ToastQueue& toasts, TextLookup text);
InvitationDialogDeps invitationDialogDeps(providers::AppProviders& p, TextLookup text);

}  // namespace korvix::screens
