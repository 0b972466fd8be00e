#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/display_power.h"
#include "base/sequence.h"
#include "control/event_poster.h"
#include "control/keyboard_layout.h"
#include "control/lock_state.h"
#include "control/pointer_reader.h"
#include "control/workspace.h"
#include "screen/capture_source.h"
#include "screen/h264_compressor.h"
#include "screen/jpeg_encoder.h"
#include "screen/window_services.h"

namespace kestrova {

// One back-end, or the reason it is missing.
template <typename Pointer>
struct Backend {
  Pointer value;        // null when missing
  std::string missing;  // why, when it is
  explicit operator bool() const { return value != nullptr; }
};

// The desktop services of one X display: the only place that knows which
// implementation stands behind each interface. Each part has a connection of
// its own (so no caller waits behind another's requests) and is present or
// missing on its own: a display without XTEST still captures, one without
// DAMAGE or MIT-SHM still takes input. Which sequence may call a part is
// said by its interface. The owner hands the parts to their users and keeps
// them alive as long as those use them.
struct DesktopBackends {
  // Runs the capture: the capture source answers on it and its streams
  // deliver there. Present exactly when `capture` is, and must outlive it
  // and every stream made from it.
  std::unique_ptr<Sequence> captureSequence;
  Backend<std::shared_ptr<CaptureSource>> capture;
  Backend<std::unique_ptr<WindowServices>> windows;
  Backend<std::unique_ptr<H264CompressorFactory>> h264;
  Backend<std::unique_ptr<JpegEncoder>> jpeg;
  Backend<std::unique_ptr<EventPoster>> poster;
  Backend<std::unique_ptr<KeyboardLayout>> layout;
  Backend<std::shared_ptr<PointerReader>> pointer;
  // The running apps and the front app, named after their desktop entries
  // (those of the XDG data folders of this process's environment). The
  // workspace is for the main sequence; the front reader, a connection of
  // its own, for one caller at a time on any thread.
  Backend<std::unique_ptr<Workspace>> workspace;
  Backend<std::unique_ptr<Workspace>> frontReader;
  // Wakes the display and holds it awake while viewers watch; main thread
  // only. It reaches the session bus at its first use, not here.
  Backend<std::unique_ptr<DisplayPower>> display;
  // Whether the session's screen is locked; main thread only. It reaches
  // the system and session buses at its first query or watch, not here.
  Backend<std::unique_ptr<LockState>> lock;
  // The same state for the typing thread, which asks it afresh while it
  // types at the lock screen: an X connection and bus connections of its
  // own, reached at its first query.
  Backend<std::unique_ptr<LockState>> lockQuery;

  // Opens every part on `display` (empty: $DISPLAY). None, with `error` set,
  // only when the display does not answer.
  static std::optional<DesktopBackends> open(const std::string& display, std::string* error);
};

}  // namespace kestrova
