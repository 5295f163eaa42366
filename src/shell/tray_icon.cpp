#include <shell/tray_icon.h>

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace quillow::shell {

namespace {

QPixmap paw_pixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);

  const QColor fill(0xE8, 0x8B, 0x3A);
  const QColor outline(0x5A, 0x32, 0x14);
  p.setPen(QPen(outline, 3.0));
  p.setBrush(fill);

  // The main pad: a rounded heart-like shape, wider at the bottom.
  QPainterPath pad;
  pad.moveTo(32, 28);
  pad.cubicTo(44, 28, 54, 40, 52, 50);
  pad.cubicTo(50, 58, 40, 57, 32, 54);
  pad.cubicTo(24, 57, 14, 58, 12, 50);
  pad.cubicTo(10, 40, 20, 28, 32, 28);
  p.drawPath(pad);

  // Four toes in an arc above it.
  p.drawEllipse(QPointF(12, 26), 6.5, 8.0);
  p.drawEllipse(QPointF(23, 14), 6.5, 8.5);
  p.drawEllipse(QPointF(41, 14), 6.5, 8.5);
  p.drawEllipse(QPointF(52, 26), 6.5, 8.0);
  return pixmap;
}

}  // namespace

QIcon paw_icon() {
  // Drawn once: every window, the application and the tray share its pixmaps.
  // Never destroyed, so no pixmap outlives the application object at exit.
  static const QIcon* const icon = [] {
    auto* drawn = new QIcon;
    for (int size : {16, 22, 24, 32, 48, 64, 128}) drawn->addPixmap(paw_pixmap(size));
    return drawn;
  }();
  return *icon;
}

TrayIcon::TrayIcon(std::string id, std::vector<TrayItem> items, TrayShell::TrayMenuHandler on_menu,
                   TrayShell::TrayClickHandler on_click, QObject* parent)
    : QObject(parent), id_(std::move(id)), on_menu_(std::move(on_menu)), on_click_(std::move(on_click)) {
  icon_ = new QSystemTrayIcon(paw_icon(), this);
  set_menu(std::move(items));
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
      case QSystemTrayIcon::Trigger:
        if (on_click_) on_click_(TrayClick::left_up);
        // The menu opens on the left button as well as on the right one.
        if (menu_ && !menu_->isVisible()) menu_->popup(QCursor::pos());
        break;
      case QSystemTrayIcon::DoubleClick:
        if (on_click_) on_click_(TrayClick::left_double);
        break;
      case QSystemTrayIcon::Context:
        if (on_click_) on_click_(TrayClick::right_up);
        break;
      default: break;
    }
  });
  icon_->show();
}

TrayIcon::~TrayIcon() {
  icon_->hide();
  icon_->setContextMenu(nullptr);
  delete menu_;
}

void TrayIcon::set_menu(std::vector<TrayItem> items) {
  // The whole menu is replaced; the old one goes once the new one is set.
  auto* menu = new QMenu;
  for (const auto& item : items) {
    // A "&" in a text is shown, never taken as a mnemonic.
    QString text = QString::fromStdString(item.text);
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* action = menu->addAction(text);
    action->setEnabled(true);
    connect(action, &QAction::triggered, this, [this, id = item.id] {
      if (on_menu_) on_menu_(id);
    });
  }
  icon_->setContextMenu(menu);
  if (menu_) menu_->deleteLater();
  menu_ = menu;
}

}  // namespace quillow::shell
