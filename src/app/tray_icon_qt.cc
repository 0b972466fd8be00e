/*
 * Draws a TrayModel as a Qt menu and, once the probe finds a tray host, as an icon. The
 * constructor builds the fixed items and hooks render() to the model's onChanged, so a model
 * change rebuilds the device submenu and repaints the icon. start() makes the first lookup and
 * leaves a timer repeating it until the icon exists. Clicks go out through the Actions callbacks,
 * and their effect comes back as a model change.
 */
#include "app/tray_icon_qt.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "base/log.h"
#include "platform/linux/tray_host.h"
#include "web/web_assets.h"

namespace kestrova {
namespace {

constexpr int kRetryMillis = 3000;
constexpr int kIconSide = 64;

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QtTray::QtTray(TrayModel& model, TrayHostProbe& probe, Actions actions)
    : model_(model), probe_(probe), actions_(std::move(actions)) {
  menu_.setToolTipsVisible(true);
  auto* open = menu_.addAction("Open Kestrova…", [this] { actions_.showWindow(); });
  open->setShortcut(QKeySequence("Ctrl+,"));
  menu_.addAction("New pairing code", [this] { actions_.newCode(); });
  menu_.addAction("Copy link", [this] { actions_.copyLink(); });
  menu_.addSeparator();
  devicesMenu_ = menu_.addMenu("Paired devices");
  devicesMenu_->setToolTipsVisible(true);
  menu_.addSeparator();
  sharingItem_ = menu_.addAction("Stop Sharing", [this] { actions_.toggleSharing(); });
  menu_.addAction("Check for Updates…", [this] { actions_.checkForUpdates(); });
  auto* quit = menu_.addAction("Quit Kestrova", [this] { actions_.quit(); });
  quit->setShortcut(QKeySequence("Ctrl+Q"));
  retry_.setInterval(kRetryMillis);
  QObject::connect(&retry_, &QTimer::timeout, [this] { lookForHost(); });
  model_.onChanged = [this] { render(); };
  render();
}

// The model outlives the tray, so its callback must let go of this object. It gets an empty
// function rather than a null one because the model calls onChanged without testing it.
QtTray::~QtTray() { model_.onChanged = [] {}; }

void QtTray::start() {
  lookForHost();
  if (!icon_) retry_.start();
}

void QtTray::lookForHost() {
  if (icon_) return;
  if (!probe_.present()) {
    // The probe is repeated every 3 seconds, but its failure is logged only once.
    if (!saidMissing_) {
      logSystem(
          "Kestrova has no tray to show its icon in; open Kestrova again to bring its window "
          "back");
      saidMissing_ = true;
    }
    return;
  }
  retry_.stop();
  icon_ = std::make_unique<QSystemTrayIcon>();
  icon_->setContextMenu(&menu_);
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) actions_.showWindow();
                   });
  // Earlier renders skipped the icon because there was none, so it gets its picture and tooltip
  // here, before it is shown.
  render();
  icon_->show();
}

void QtTray::render() {
  sharingItem_->setText(text(model_.sharingItem));
  // Old items go later: the one whose removal alert shows may be among them.
  for (QAction* old : devicesMenu_->actions()) {
    devicesMenu_->removeAction(old);
    old->deleteLater();
  }
  for (const auto& entry : model_.devices) {
    QAction* item = devicesMenu_->addAction(text(entry.label));
    item->setData(text(entry.id));
    item->setToolTip(text(entry.tooltip));
    // Copied because the click comes later, when the model may have cleared and refilled the list
    // that `entry` refers into.
    const std::string title = entry.title;
    QObject::connect(item, &QAction::triggered, [this, item, title] {
      const QVariant data = item->data();
      std::optional<std::string> id;
      if (data.typeId() == QMetaType::QString) id = data.toString().toStdString();
      actions_.forgetDevice(id, title);
    });
  }
  if (icon_) {
    icon_->setIcon(drawIcon());
    icon_->setToolTip(text(model_.tooltip));
  }
}

QIcon QtTray::drawIcon() const {
  const std::string_view png = webAsset("icon.png");
  QImage image;
  image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()),
                     "PNG");
  image = image.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
              .convertToFormat(QImage::Format_ARGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  if (model_.pausedIcon) {
    // Grey, with a pause mark over it.
    painter.end();
    // The painter had to end first, since the image it draws on is replaced here. Grayscale8 drops
    // the colour, and the way back to ARGB32 lets the badge still be painted red.
    image = image.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32);
    painter.begin(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 170));
    // The disc spans 12 to 52, centred on 32 in the 64-pixel icon. The bars cover 24 to 30 and 34
    // to 40, which leaves a 4-pixel gap around the same centre.
    painter.drawEllipse(QRectF(12, 12, 40, 40));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(24, 22, 6, 20));
    painter.drawRect(QRectF(34, 22, 6, 20));
  }
  if (model_.badge > 0) {
    // Tray icons have no title beside them: the viewer count is a badge.
    const QRectF badge(kIconSide - 30, kIconSide - 30, 30, 30);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 40, 40));
    painter.drawEllipse(badge);
    QFont font = painter.font();
    font.setPixelSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, QString::number(model_.badge));
  }
  // Painting must be finished before the image is turned into a pixmap.
  painter.end();
  return QIcon(QPixmap::fromImage(image));
}

}  // namespace kestrova
