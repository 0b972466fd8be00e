#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/linux/icon_theme_lookup.h"

namespace kestrova {

// An app's icon as the phone shows it: 72 × 72 pixels, 8 bits per sample,
// RGBA, encoded as PNG, then standard base64. Every function gives "" when
// any step fails (no file, unreadable, too large, not an image).
//
// Icon files and window properties are outside input. Files over
// kAppIconMaxFileBytes, and images with a side over kAppIconMaxImageSide or
// whose size cannot be read before decoding, are skipped without being
// decoded; a file that is not a regular file (a FIFO, a device) is not
// read. Non-square images are scaled to fit and centred on transparency.
//
// Decoding uses QImageReader, QImage and QSvgRenderer only, so these may be
// called on any thread, several at once (not QIcon or QPixmap, which
// belong to the GUI thread). A QGuiApplication must exist for SVG icons
// that draw text (fonts need it); other icons do not need one. Blocking
// file reads: call them off the main sequence when many icons are made.
inline constexpr int kAppIconSide = 72;
inline constexpr std::uintmax_t kAppIconMaxFileBytes = 8u << 20;
inline constexpr int kAppIconMaxImageSide = 4096;

// From a desktop entry's `Icon` value: an absolute path is read as it is;
// any other value is an icon name looked up with `finder` (made for
// kAppIconSide). PNG, XPM and
// the other bitmap formats Qt reads; a file ending in .svg is drawn with
// Qt SVG.
std::string appIconFromEntry(std::string_view iconValue, IconFinder& finder);

// From a window's `_NET_WM_ICON` property (the 32-bit values as xcb returns
// them): the image pickNetWmIcon chooses, scaled. "" for a malformed
// property. The caller bounds how much of the property it reads.
std::string appIconFromWindowIcon(std::span<const std::uint32_t> property);

}  // namespace kestrova
