#pragma once

#include <string>

namespace kestrova {

// Opens a web address in the user's browser. Called on the main sequence.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void open(const std::string& url) = 0;
};

}  // namespace kestrova
