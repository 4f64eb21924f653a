// The desktop shell's tray icon on QSystemTrayIcon, with its menu built from the shell's entries.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "app/root/desktop/desktop_shell_host.h"

class QMenu;
class QSystemTrayIcon;

namespace korvix::desktop {

class QtTrayIcon final : public QObject, public TrayIcon {
  Q_OBJECT
 public:
  // `onItem` gets the id of a clicked entry; `onLeftClick` a click on the icon itself;
  // `onRightClick` a request for the menu, which popUpMenu then shows. The icon is a child of
  // `parent`.
  QtTrayIcon(const QIcon& icon, std::function<void(int32_t)> onItem,
             std::function<void()> onLeftClick, std::function<void()> onRightClick,
             QObject* parent = nullptr);
  ~QtTrayIcon() override;

  bool available() const override;
  void setTooltip(const std::string& text) override;
  void setMenu(const TrayMenu& menu) override;
  void popUpMenu() override;
  void destroy() override;

 private:
  void showWhenPossible();
  void fill(QMenu* into, const std::vector<TrayMenuEntry>& entries);
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
  std::function<void(int32_t)> onItem_;
};

}  // namespace korvix::desktop
