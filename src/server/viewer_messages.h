#pragma once

#include <string>
#include <string_view>

#include "base/geometry.h"

namespace kestrova {

// Every text message the phone server sends to viewers, by its "t". Texts
// from outside (names, ids, codes, links) are always JSON-quoted, so no value
// can end its string or add members. Messages of other subsystems (the
// device list, video configuration, apps, clipboard, files) are built where
// those subsystems live, with base/json_text.
namespace ViewerMessages {

// The first message a viewer gets. `build` is the page build number, or
// "https" to move a page opened over plain HTTP to the secure link.
// `computer` names this computer; `cursor` is the pointer as fractions of the
// area viewers see; `pid`, `app` and `window` describe the front app.
struct Hello {
  std::string_view build;
  bool owner = false;
  std::string_view computer;
  bool locked = false;
  Point cursor;
  long long pid = 0;
  std::string_view app;
  std::string_view window;
};
std::string hello(const Hello& hello);
// Tells a page opened over plain HTTP to move to the secure link.
std::string helloHttps();
// Where the content sits in the picture, as fractions of it.
std::string inset(const Rect& rect);

// Owners: the pairing code with its milliseconds left and the rotation
// interval, the relay link and whether the relay is connected, and the Web
// Push key.
std::string pair(std::string_view code, long long ttlMillis, long long everyMillis,
                 std::string_view link, bool relay, std::string_view vapid, bool relayHost);
// Owners: a device asks to pair (or, `renew`, to be checked in again).
std::string pairreq(std::string_view id, std::string_view name, bool renew);
// Owners: the request `id` was answered.
std::string pairdone(std::string_view id);

// Sharing stopped (owners stay connected) and resumed.
std::string paused();
std::string resumed();
// The viewer is about to be closed; `why` is empty or "paused",
// "disconnected".
std::string bye(std::string_view why = "");
// The viewer's device is due for its daily check.
std::string verify();
// The answer to the page's {"t":"ping"}.
std::string pong();

}  // namespace ViewerMessages
}  // namespace kestrova
