#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrova {

// The modules of `text` as a QR code at error correction level M, row by
// row, without a quiet zone: `width` × `width`, true for dark. Empty (width
// 0) when the text cannot be encoded, too long for instance.
struct QrModules {
  int width = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }
};
QrModules qrModules(const std::string& text);

// `text` as a QR code (error correction level M) drawn with Unicode half
// blocks, two modules per character cell, dark on light with a quiet zone,
// so a phone can scan it from a terminal. Empty when it cannot be encoded.
std::string terminalQR(const std::string& text);

}  // namespace kestrova
