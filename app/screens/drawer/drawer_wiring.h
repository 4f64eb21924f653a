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
using ErrorText = std::function<std::string(std::exception_ptr)>;

DeviceDialogDeps deviceDialogDeps(providers::AppProviders& p,
                                  std::function<void(CustomToast)> toast, TextLookup text,
                                  ErrorText errorText);
InvitationDialogDeps invitationDialogDeps(providers::AppProviders& p, TextLookup text,
                                          ErrorText errorText);

}  // namespace korvix::screens
