/*
 * Gives an add-on's channel a handler that replies NotImplemented to each call, whatever its
 * method or arguments. The registrar owns the plug-in, and the plug-in owns the channel, so the
 * handler lasts as long as the plug-in.
 */
#include "host/stand_in_add_ons.h"

#include <memory>
#include <string>

#include "toolkit/method_channel.h"

namespace korvix::host {
namespace {

class StandInPlugin : public toolkit::Plugin {
 public:
  StandInPlugin(toolkit::BinaryMessenger* messenger, std::string channel)
      : channel_(messenger, std::move(channel)) {
    channel_.SetMethodCallHandler(
        [](const toolkit::MethodCall&, std::unique_ptr<toolkit::MethodResult> result) {
          result->NotImplemented();
        });
  }
  // Takes the handler off while channel_ still exists, since members are destroyed after this
  // body.
  ~StandInPlugin() override { channel_.SetMethodCallHandler(nullptr); }

 private:
  toolkit::MethodChannel channel_;
};

}  // namespace

void RegisterStandInAddOn(toolkit::PluginRegistrar* registrar, const StandInAddOn& add_on) {
  registrar->AddPlugin(std::make_unique<StandInPlugin>(registrar->messenger(), add_on.channel));
}

}  // namespace korvix::host
