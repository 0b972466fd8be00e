#include "platform/linux/app_icon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <cerrno>
#include <optional>

#include "base/base64.h"
#include "platform/linux/net_wm_icon.h"

namespace kestrova {
namespace {

// The whole file, when it is a regular file of at most kAppIconMaxFileBytes.
// A FIFO would block an open without O_NONBLOCK. At most the size seen at
// opening is read, so a file that grows meanwhile stays within the bound.
std::optional<QByteArray> readIconFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > kAppIconMaxFileBytes) {
    ::close(fd);
    return std::nullopt;
  }
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(st.st_size));
  qsizetype total = 0;
  while (total < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + total, static_cast<std::size_t>(bytes.size() - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  ::close(fd);
  bytes.resize(total);
  return bytes;
}

QImage blankIcon() {
  QImage canvas(kAppIconSide, kAppIconSide, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  return canvas;
}

std::optional<QImage> drawSvg(const QByteArray& bytes) {
  QSvgRenderer renderer(bytes);
  if (!renderer.isValid()) return std::nullopt;
  renderer.setAspectRatioMode(Qt::KeepAspectRatio);
  QImage canvas = blankIcon();
  QPainter painter(&canvas);
  renderer.render(&painter);
  painter.end();
  return canvas;
}

std::optional<QImage> decodeBitmap(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // SVG goes through drawSvg only, never through an image plugin.
  QByteArray format = reader.format();
  if (format.isEmpty() || format.startsWith("svg")) return std::nullopt;
  QSize size = reader.size();
  if (!size.isValid() || size.isEmpty() || size.width() > kAppIconMaxImageSide ||
      size.height() > kAppIconMaxImageSide)
    return std::nullopt;
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return image;
}

// Scaled to fit kAppIconSide, centred on a transparent square.
QImage fitted(const QImage& image) {
  QImage scaled =
      image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
          .scaled(kAppIconSide, kAppIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QImage canvas = blankIcon();
  QPainter painter(&canvas);
  painter.drawImage((kAppIconSide - scaled.width()) / 2, (kAppIconSide - scaled.height()) / 2,
                    scaled);
  painter.end();
  return canvas;
}

// ARGB32 makes Qt write an 8-bit RGBA PNG whatever the alpha holds.
std::string encode(const QImage& icon) {
  QImage straight = icon.convertToFormat(QImage::Format_ARGB32);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!straight.save(&buffer, "PNG")) return {};
  return base64Encode(std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
}

bool endsWithSvg(std::string_view path) {
  return path.size() >= 4 && path.substr(path.size() - 4) == ".svg";
}

}  // namespace

std::string appIconFromEntry(std::string_view iconValue, IconFinder& finder) {
  if (iconValue.empty() || iconValue.find('\0') != std::string_view::npos) return {};
  std::string path = iconValue.front() == '/' ? std::string(iconValue) : finder.find(iconValue);
  if (path.empty()) return {};
  auto bytes = readIconFile(path);
  if (!bytes) return {};
  if (endsWithSvg(path)) {
    auto drawn = drawSvg(*bytes);
    return drawn ? encode(*drawn) : std::string();
  }
  auto image = decodeBitmap(*bytes);
  return image ? encode(fitted(*image)) : std::string();
}

std::string appIconFromWindowIcon(std::span<const std::uint32_t> property) {
  auto picked = pickNetWmIcon(property, kAppIconSide);
  if (!picked) return {};
  int width = static_cast<int>(picked->width);
  int height = static_cast<int>(picked->height);
  // The property's values are 0xAARRGGBB, which is QImage's ARGB32 in
  // memory; the view is copied before the property may go away.
  QImage view(reinterpret_cast<const uchar*>(picked->pixels.data()), width, height, width * 4,
              QImage::Format_ARGB32);
  return encode(fitted(view.copy()));
}

}  // namespace kestrova
