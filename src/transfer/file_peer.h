#pragma once

#include <string>

#include "base/bytes.h"

namespace kestrova {

// One viewer connection as the file transfers see it; `app/` wraps the
// phone server's viewers in it. Any thread.
class FilePeer {
 public:
  virtual ~FilePeer() = default;
  // The device the connection belongs to: transfers belong to devices.
  virtual const std::string& device() const = 0;
  // Tells connections apart; equal for every wrapper of one connection.
  virtual const void* connection() const = 0;
  virtual bool connected() const = 0;
  virtual void sendText(const std::string& text) = 0;
  // A chunk frame, in the connection's share for file traffic: it waits
  // its turn behind the screen's frames instead of being written at once.
  virtual void sendChunk(Bytes frame) = 0;
};

}  // namespace kestrova
