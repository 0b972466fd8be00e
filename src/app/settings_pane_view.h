#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_panes.h"

class QProgressBar;

namespace kestrova {

// Draws a pane's groups as Qt widgets; the settings window owns what it
// returns and redraws by replacing it. Every text from the model is shown as
// plain text, so a name with markup reads literally. Main (Qt) thread only.

// What the drawn controls do. Each is called on the main thread from a Qt
// signal; none may be empty.
struct PaneControls {
  std::function<void(const Button&)> press;
  std::function<void(bool on)> setStayAwake;
  std::function<void(const CopyButton&)> copy;
  // The text whose copy button reads "Copied"; empty: none.
  std::string copied;
};

// The pane headed by `title`. `codeBar`, when not null, receives Let Someone
// In's bar (or null when the pane has none) so the window can refill it.
QWidget* drawPane(std::string_view title, const std::vector<SettingsGroup>& groups,
                  const PaneControls& controls, QProgressBar** codeBar);

// The code bar's value for `fraction` (0 to 1) on its 0 to 1000 scale.
int codeBarValue(double fraction);

// `text` as a QR code, dark on white, each module 12 × 12 pixels inside a
// white quiet zone of 4 modules. Null image when the text cannot be encoded.
QImage qrImage(const std::string& text);

// The same text as a QString.
QString qtText(std::string_view text);

}  // namespace kestrova
