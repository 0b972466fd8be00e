#include "platform/linux/pasteboard_qt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

namespace kestrova {

QtPasteboard::QtPasteboard() {
  changed_ = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged,
                              [this] { ++count_; });
}

QtPasteboard::~QtPasteboard() { QObject::disconnect(changed_); }

std::optional<std::string> QtPasteboard::text() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

void QtPasteboard::writeText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
  // Counted at once: the change notice may come later, and the sync reads
  // the count right after its own write.
  ++count_;
}

}  // namespace kestrova
