#pragma once

#include <QIcon>
#include <QObject>

#include <core/shell.h>

#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace quillow::shell {

// Our own picture: a paw drawn at the sizes tray hosts ask for.
QIcon paw_icon();

// The notification-area icon with its menu of plain items.
class TrayIcon final : public QObject {
  Q_OBJECT

 public:
  TrayIcon(std::string id, std::vector<TrayItem> items, TrayShell::TrayMenuHandler on_menu,
           TrayShell::TrayClickHandler on_click, QObject* parent);
  ~TrayIcon() override;

  const std::string& id() const { return id_; }
  void set_menu(std::vector<TrayItem> items);

 private:
  std::string id_;
  TrayShell::TrayMenuHandler on_menu_;
  TrayShell::TrayClickHandler on_click_;
  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
};

}  // namespace quillow::shell
