#pragma once

#include <string>

namespace kestrova {

// `text` as a QR code (error correction level M) drawn with Unicode half
// blocks, two modules per character cell, dark on light with a quiet zone,
// so a phone can scan it from a terminal. Empty when it cannot be encoded.
std::string terminalQR(const std::string& text);

}  // namespace kestrova
