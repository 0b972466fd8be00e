/*
 * Encodes text with libqrencode into a grid of dark flags, then prints that grid two module rows
 * to a terminal line, with width 0 passing an encoding failure from the first step to the second.
 */
#include "app/terminal_qr.h"

#include <qrencode.h>

namespace kestrova {

QrModules qrModules(const std::string& text) {
  QrModules modules;
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return modules;
  modules.width = code->width;
  modules.dark.resize(static_cast<std::size_t>(code->width) * code->width);
  // libqrencode keeps the colour in the lowest bit of each byte; the higher bits tell a module's
  // role and must be masked off.
  for (std::size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
  QRcode_free(code);
  return modules;
}

std::string terminalQR(const std::string& text) {
  QrModules code = qrModules(text);
  if (code.width == 0) return "";
  const int quiet = 2;
  const int size = code.width + 2 * quiet;
  auto dark = [&](int x, int y) {
    x -= quiet;
    y -= quiet;
    if (x < 0 || y < 0 || x >= code.width || y >= code.width) return false;
    return code.at(x, y);
  };
  // Light modules are drawn as full blocks so the code reads on dark and
  // light terminal themes alike.
  std::string out;
  for (int y = 0; y < size; y += 2) {
    for (int x = 0; x < size; ++x) {
      bool top = !dark(x, y);
      // A 21-module code gives size 25, so at y = 24 there is no lower row and only upper halves
      // are drawn.
      bool bottom = y + 1 < size ? !dark(x, y + 1) : false;
      if (top && bottom)
        out += "\u2588";
      else if (top)
        out += "\u2580";
      else if (bottom)
        out += "\u2584";
      else
        out += " ";
    }
    out += "\n";
  }
  return out;
}

}  // namespace kestrova
