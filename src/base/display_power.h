#pragma once

#include <string>

namespace kestrova {

// The display's power and screen saver, as the X server and the desktop's
// screen-saver service offer them. Called on the main sequence. Nothing here
// changes the server's saver timeouts or DPMS settings: a crash would leave
// them changed, while everything done here ends with the process.
class DisplayPower {
 public:
  virtual ~DisplayPower() = default;

  // Turns an active screen saver off and restarts its idle timer, as a key
  // press would.
  virtual void resetScreenSaver() = 0;
  // Whether the display has DPMS switched on; only then is forcing it on
  // of any use.
  virtual bool dpmsEnabled() = 0;
  virtual void forceDisplayOn() = 0;
  // Keeps the screen saver (and DPMS) from starting while suspended.
  virtual void suspendScreenSaver(bool suspended) = 0;

  // The desktop's screen-saver service on the session bus; each call does
  // nothing when no such service answers, and its errors are ignored.
  virtual void declareUserActivity() = 0;
  virtual void inhibitScreenSaver(const std::string& who, const std::string& why) = 0;
  virtual void uninhibitScreenSaver() = 0;
};

}  // namespace kestrova
