#include "app/root/desktop/qt/qt_tray_icon.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace korvix::desktop {

QtTrayIcon::QtTrayIcon(const QIcon& icon, std::function<void(int32_t)> onItem,
                       std::function<void()> onLeftClick, std::function<void()> onRightClick,
                       QObject* parent)
    : QObject(parent),
      icon_(std::make_unique<QSystemTrayIcon>(icon, this)),
      menu_(std::make_unique<QMenu>()),
      onItem_(std::move(onItem)) {
  // The menu is not the icon's own context menu: the shell rebuilds it before it pops it up.
  menu_->setObjectName(QStringLiteral("korvix_tray_menu"));
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, this,
                   [left = std::move(onLeftClick),
                    right = std::move(onRightClick)](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger && left) left();
                     if (reason == QSystemTrayIcon::Context && right) right();
                   });
  showWhenPossible();
}

// Shown once the system has a tray (at start, or at a later rebuild of the menu).
void QtTrayIcon::showWhenPossible() {
  if (icon_ && !icon_->isVisible() && !icon_->icon().isNull() &&
      QSystemTrayIcon::isSystemTrayAvailable()) {
    icon_->show();
  }
}

QtTrayIcon::~QtTrayIcon() { destroy(); }

// A tray that went away, or an icon that never got onto it (no image), is no tray to hide to.
bool QtTrayIcon::available() const {
  return icon_ && icon_->isVisible() && !icon_->icon().isNull() &&
         QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayIcon::setTooltip(const std::string& text) {
  if (icon_) icon_->setToolTip(QString::fromStdString(text));
}

void QtTrayIcon::fill(QMenu* into, const std::vector<TrayMenuEntry>& entries) {
  for (const TrayMenuEntry& e : entries) {
    switch (e.kind) {
      case TrayMenuEntry::Kind::separator:
        into->addSeparator();
        break;
      case TrayMenuEntry::Kind::submenu: {
        QMenu* sub = into->addMenu(QString::fromStdString(e.label));
        fill(sub, e.submenu);
        break;
      }
      default: {
        QAction* a = into->addAction(QString::fromStdString(e.label));
        a->setEnabled(!e.disabled);
        if (e.kind == TrayMenuEntry::Kind::checkbox) {
          a->setCheckable(true);
          a->setChecked(e.checked);
        }
        const int32_t id = e.id;
        QObject::connect(a, &QAction::triggered, this, [this, id] {
          if (onItem_) onItem_(id);
        });
      }
    }
  }
}

void QtTrayIcon::setMenu(const TrayMenu& menu) {
  showWhenPossible();
  if (!menu_) return;
  menu_->clear();
  fill(menu_.get(), menu);
}

void QtTrayIcon::popUpMenu() {
  if (menu_) menu_->popup(QCursor::pos());
}

void QtTrayIcon::destroy() {
  if (icon_) icon_->hide();
  icon_.reset();
  menu_.reset();
}

}  // namespace korvix::desktop
