/*
 * Puts the given text on the system clipboard through Qt, ignoring the owner-only mark.
 */
#include <QApplication>
#include <QClipboard>
#include <QString>

#include "app/clipboard_writer.h"

namespace kestrova {

void QtClipboardWriter::write(const std::string& text, bool /*ownerOnly*/) {
  QApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

}  // namespace kestrova
