#pragma once

#include <string>

#include "app/url_opener.h"

namespace kestrova {

// Opens links with the desktop's default browser (xdg-open, run without a
// shell). Main thread only.
class QtUrlOpener final : public UrlOpener {
 public:
  void open(const std::string& url) override;
};

}  // namespace kestrova
