#include "app/url_opener_qt.h"

#include <QDesktopServices>
#include <QUrl>

namespace kestrova {

void QtUrlOpener::open(const std::string& url) {
  // StrictMode: a link that does not parse is refused rather than guessed at.
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

}  // namespace kestrova
