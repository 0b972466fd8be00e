/*
 * Carries text, file paths and PNG images between Kestrova and the X11 clipboard. Each read first
 * consults a list of types cached against the change count, and fetches content only when a
 * fitting type is listed. Writes raise the count themselves, besides the clipboard's own change
 * signal.
 */
#include "platform/linux/pasteboard_qt.h"

#include <unistd.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QString>
#include <QStringList>

#include "transfer/file_urls.h"

namespace kestrova {

namespace {

// The buffer is zeroed and its last byte withheld, so a name cut short still ends in a null. Empty
// on failure.
std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

const QMimeData* clipboardData() {
  return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

}  // namespace

QtPasteboard::QtPasteboard() {
  changed_ = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged,
                              [this] { ++count_; });
}

// The connection has no receiver object whose end would cut it, and its lambda holds this.
QtPasteboard::~QtPasteboard() { QObject::disconnect(changed_); }

const QStringList& QtPasteboard::formats() {
  // formatsCount_ starts at UINT64_MAX, so the first call at count 0 asks too. An empty answer is
  // cached like a full one.
  if (formatsCount_ != count_) {
    const QMimeData* data = clipboardData();
    formats_ = data ? data->formats() : QStringList();
    formatsCount_ = count_;
  }
  return formats_;
}

std::optional<std::string> QtPasteboard::text() {
  if (!formats().contains("text/plain")) return std::nullopt;
  const QMimeData* data = clipboardData();
  if (!data) return std::nullopt;
  return data->text().toStdString();
}

void QtPasteboard::writeText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
  // Counted at once: the change notice may come later, and the sync reads
  // the count right after its own write.
  ++count_;
}

std::vector<std::string> QtPasteboard::files() {
  const QStringList& formats = this->formats();
  const QMimeData* data = formats.isEmpty() ? nullptr : clipboardData();
  if (!data) return {};
  // When both types are offered this one decides, even if it yields no path.
  if (formats.contains("text/uri-list")) {
    QByteArray list = data->data("text/uri-list");
    return filePathsOfUriList(std::string_view(list.constData(), list.size()), hostName());
  }
  if (formats.contains("x-special/gnome-copied-files")) {
    QByteArray list = data->data("x-special/gnome-copied-files");
    return filePathsOfCopiedFiles(std::string_view(list.constData(), list.size()), hostName());
  }
  return {};
}

std::optional<Bytes> QtPasteboard::image() {
  const QStringList& formats = this->formats();
  const QMimeData* data = formats.isEmpty() ? nullptr : clipboardData();
  if (!data) return std::nullopt;
  // A PNG is passed on undecoded. An empty or oversized one ends the search, whereas the loop
  // below moves on to the next type.
  if (formats.contains("image/png")) {
    QByteArray png = data->data("image/png");
    if (png.isEmpty() || static_cast<std::size_t>(png.size()) > kMaxImageBytes) return std::nullopt;
    return Bytes(png.constData(), static_cast<std::size_t>(png.size()));
  }
  for (const QString& format : formats) {
    if (!format.startsWith("image/")) continue;
    QByteArray encoded = data->data(format);
    if (encoded.isEmpty() || static_cast<std::size_t>(encoded.size()) > kMaxImageBytes) continue;
    QImage picture = QImage::fromData(encoded);
    if (picture.isNull()) continue;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) continue;
    return Bytes(png.constData(), static_cast<std::size_t>(png.size()));
  }
  return std::nullopt;
}

void QtPasteboard::writeImage(const Bytes& png) {
  // The clipboard takes ownership, so this is not deleted here.
  auto* data = new QMimeData;
  data->setData("image/png", QByteArray(png.data(), static_cast<qsizetype>(png.size())));
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
  ++count_;
}

}  // namespace kestrova
