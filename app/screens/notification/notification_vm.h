// The view models of the notification list and the notification detail dialogs, and the entry
// points that open them through the dialog host.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <memory>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/screens/notification/notification_dialogs.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/widgets_vm.h"

namespace korvix::screens {

inline constexpr char kNotificationListDialogQml[] =
    "qrc:/Korvix/Notification/NotificationListDialog.qml";
inline constexpr char kNotificationDetailDialogQml[] =
    "qrc:/Korvix/Notification/NotificationDetailDialog.qml";

// Opens the notification list (the drawer's entry); completes when it closes. A tap outside
// does not close it.
async::Task<void> showNotificationListDialog(NotificationDeps deps, DialogHostVm& host);
// Opens the detail of one notification, showing `known` until the service's copy arrives;
// completes when it closes. The list's rows and the pop-up notice's banner open it.
async::Task<void> showNotificationDetailDialog(NotificationDeps deps, DialogHostVm& host,
                                               std::int64_t notifyId, business::NotifyItem known);

class NotificationListVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(korvix::screens::PagedBodyVm* body READ body CONSTANT)
  // Each {"notifyId", "title", "date"}, in the service's order.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
 public:
  NotificationListVm(NotificationDeps deps, DialogHostVm& host, QObject* parent = nullptr);
  ~NotificationListVm() override;

  NotificationListController& controller() { return controller_; }
  PagedBodyVm* body() { return &body_; }
  QVariantList rows() const { return rows_; }

  // After the first frame: the first load.
  Q_INVOKABLE void start();
  // A row's tap: its detail opens above the list, which stays open beneath.
  Q_INVOKABLE void openRow(int index);

 signals:
  void rowsChanged();

 private:
  void refreshRows();

  NotificationListController controller_;
  QPointer<DialogHostVm> host_;
  PagedBodyVm body_;
  QVariantList rows_;
  async::Subscription bodySub_;
  async::Subscription rowsSub_;
  bool started_ = false;
};

class NotificationDetailVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString date READ date NOTIFY changed)
  Q_PROPERTY(QString description READ description NOTIFY changed)
 public:
  NotificationDetailVm(NotificationDeps deps, std::int64_t notifyId, business::NotifyItem known,
                       QObject* parent = nullptr);

  NotificationDetailController& controller() { return controller_; }
  QString title() const { return QString::fromStdString(controller_.shown().title); }
  QString date() const { return QString::fromStdString(controller_.shown().date); }
  QString description() const { return QString::fromStdString(controller_.shown().desc); }

  // After the first frame: asks the service for the notification.
  Q_INVOKABLE void start();

 signals:
  void changed();

 private:
  NotificationDetailController controller_;
  bool started_ = false;
};

}  // namespace korvix::screens
