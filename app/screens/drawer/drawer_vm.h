// The drawer's and the contact dialog's view models, and the entry point that opens the contact
// dialog above every screen.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/screens/drawer/drawer.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/shell/l10n/app_locale.h"
#include "app/business/shell_session/shell_session_state.h"
#include "app/shell/theme/theme.h"

namespace korvix::screens {

struct DrawerVmDeps {
  // Must outlive the view model.
  DrawerActions& actions;
  // Handles on the watched cells: the session, the theme and the language.
  async::StateCell<business::ShellSessionState> session{};
  async::StateCell<theme::AppThemeMode> theme{};
  async::StateCell<l10n::AppLocale> locale{};
  std::function<async::Task<void>(std::string text)> copyToClipboard{};
  ToastQueue* toasts = nullptr;
  std::function<std::string(const std::string& key)> text{};
};

class DrawerVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool open READ open NOTIFY openChanged)
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
  Q_PROPERTY(QString email READ email NOTIFY changed)
  Q_PROPERTY(QString avatar READ avatar NOTIFY changed)
  Q_PROPERTY(QString membershipText READ membershipText NOTIFY changed)
  Q_PROPERTY(QString membershipPill READ membershipPill NOTIFY changed)
  Q_PROPERTY(QString inviteCode READ inviteCode NOTIFY changed)
  // {"id", "title"} per signed-in entry, top to bottom.
  Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)

 public:
  explicit DrawerVm(DrawerVmDeps deps, QObject* parent = nullptr);
  ~DrawerVm() override;

  bool open() const { return open_; }
  bool dark() const { return d_.theme.value() == theme::AppThemeMode::dark; }
  bool signedIn() const { return header_.signedIn; }
  QString email() const { return QString::fromStdString(header_.email); }
  QString avatar() const;
  QString membershipText() const;
  QString membershipPill() const;
  QString inviteCode() const { return QString::fromStdString(header_.inviteCode); }
  QVariantList entries() const;

  // The home bar's menu button.
  Q_INVOKABLE void openDrawer();
  // A tap outside, the escape key, or an entry.
  Q_INVOKABLE void close();
  Q_INVOKABLE void signIn();
  Q_INVOKABLE void logOut();
  Q_INVOKABLE void openPremium();
  Q_INVOKABLE void copyInviteCode();
  Q_INVOKABLE void openEntry(const QString& id);
  Q_INVOKABLE void recoverNetwork();

 signals:
  void openChanged();
  // The drawer came on screen (the home page's hook).
  void opened();
  void changed();

 private:
  void refresh();
  void run(async::Task<void> task);

  DrawerVmDeps d_;
  std::unique_ptr<DrawerController> controller_;
  DrawerHeader header_;
  bool open_ = false;
  async::Subscription sessionWatch_, themeWatch_, localeWatch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ContactDialogVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
 public:
  explicit ContactDialogVm(ContactDialogDeps deps, QObject* parent = nullptr);
  ~ContactDialogVm() override;

  ContactDialogController& controller() { return *controller_; }

  Q_INVOKABLE void openTelegram();
  Q_INVOKABLE void copyEmail();

 private:
  std::shared_ptr<ContactDialogController> controller_;
};

inline constexpr char kContactDialogQml[] = "qrc:/Korvix/Drawer/ContactDialog.qml";

// Opens the contact dialog (a tap outside leaves it open); completes when it closes.
async::Task<void> showContactDialog(ContactDialogDeps deps, DialogHostVm& host);

}  // namespace korvix::screens
