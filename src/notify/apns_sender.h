#pragma once

#include <string>

namespace kestrova {

// Sends an alert to the iPhone app through Apple's push service. Any
// sequence; returns at once.
class ApnsSender {
 public:
  virtual ~ApnsSender() = default;
  // Whether a provider key is configured: without one nothing is sent.
  virtual bool configured() = 0;
  // `token`: the device token, hexadecimal. `id`: the pairing request it is
  // about, empty for none.
  virtual void send(const std::string& token, const std::string& title, const std::string& body,
                    const std::string& id) = 0;
};

}  // namespace kestrova
