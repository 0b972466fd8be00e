/*
 * Turns a list of settings groups into a new tree of Qt widgets. Control runs down from the pane
 * to its groups, their lines and the control at the end of each line, and every level builds under
 * the parent it is given, so deleting the pane deletes the whole tree. `PaneControls` travels the
 * same way, and the widgets copy the callbacks they need out of it. The code's countdown bar is
 * handed back through a pointer, so it can be moved without drawing the pane again.
 */
#include "app/settings_pane_view.h"

#include <QCheckBox>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/terminal_qr.h"

namespace kestrova {
namespace {

// The plain format is set because a QLabel otherwise guesses, and text that looks like markup,
// such as a device name with tags, would be drawn as rich text.
QLabel* plainLabel(std::string_view text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(qtText(text));
  return label;
}

QLabel* wrappedLabel(std::string_view text, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

// Dims the label with the palette's own placeholder colour, so it suits light and dark themes.
// Returns the same label so that calls can be nested.
QLabel* secondary(QLabel* label) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  label->setPalette(palette);
  return label;
}

QPushButton* pushButton(const Button& button, const PaneControls& controls, QWidget* parent) {
  // A button's "&" would otherwise mark a shortcut letter.
  QString label = qtText(button.label).replace("&", "&&");
  auto* widget = new QPushButton(label, parent);
  widget->setDefault(button.prominent);
  // The handler holds copies of the callback and the button, since the groups they came from may
  // be gone by the time of a click.
  QObject::connect(widget, &QPushButton::clicked, widget,
                   [press = controls.press, button] { press(button); });
  return widget;
}

// Builds the control that matches the alternative held. The result is null when none of them
// matches, and `lineWidget` then adds nothing.
QWidget* trailingWidget(const Trailing& trailing, const PaneControls& controls, QWidget* parent) {
  if (const auto* buttons = std::get_if<std::vector<Button>>(&trailing)) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const auto& b : *buttons) layout->addWidget(pushButton(b, controls, row));
    return row;
  }
  if (const auto* toggle = std::get_if<Switch>(&trailing)) {
    auto* box = new QCheckBox(parent);
    // Set before the signal is connected; the other way round, merely drawing a switch that is on
    // would call `setStayAwake`.
    box->setChecked(toggle->on);
    // Every switch drives `setStayAwake`, whatever line it stands on, so a switch for another
    // setting would need its own callback.
    QObject::connect(box, &QCheckBox::toggled, box,
                     [set = controls.setStayAwake](bool on) { set(on); });
    return box;
  }
  if (const auto* text = std::get_if<std::string>(&trailing)) {
    return secondary(plainLabel(*text, parent));
  }
  if (std::holds_alternative<Spinner>(trailing)) {
    auto* busy = new QProgressBar(parent);
    // An empty range makes Qt show a moving busy bar instead of a share done.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(48);
    return busy;
  }
  if (const auto* copy = std::get_if<CopyButton>(&trailing)) {
    // The label shows as copied only while this button's text is the one last copied. The test for
    // empty text keeps a button with nothing to copy from matching an empty `copied`.
    auto* button = new QPushButton(
        qtText(copyButtonLabel(!copy->text.empty() && copy->text == controls.copied)), parent);
    QObject::connect(button, &QPushButton::clicked, button,
                     [copyTo = controls.copy, what = *copy] { copyTo(what); });
    return button;
  }
  return nullptr;
}

QWidget* lineWidget(const Line& line, const PaneControls& controls, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 8, 12, 8);
  // Three cases: no value draws no mark, true a green tick, false a grey circle.
  if (line.mark) {
    QLabel* mark = plainLabel(*line.mark ? "\u2713" : "\u25cb", row);
    mark->setStyleSheet(*line.mark ? "color: #34c759; font-weight: bold;" : "color: gray;");
    // A fixed width lines up the titles of marked lines, though the two signs differ in width.
    mark->setFixedWidth(18);
    layout->addWidget(mark, 0, Qt::AlignTop);
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QLabel* title = wrappedLabel(line.title, row);
  title->setTextInteractionFlags(Qt::TextSelectableByMouse);
  texts->addWidget(title);
  if (line.detail) texts->addWidget(secondary(wrappedLabel(*line.detail, row)));
  // The texts take all the spare width, which pushes the trailing control to the right edge.
  layout->addLayout(texts, 1);
  if (QWidget* trailing = trailingWidget(line.trailing, controls, row)) {
    layout->addWidget(trailing, 0, Qt::AlignVCenter);
  }
  return row;
}

QWidget* codeWidget(const CodeFigure& code, QWidget* parent, QProgressBar** bar) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  QLabel* digits = plainLabel(code.text, box);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(52);
  font.setWeight(QFont::DemiBold);
  digits->setFont(font);
  digits->setObjectName("code");
  layout->addWidget(digits, 0, Qt::AlignHCenter);
  auto* progress = new QProgressBar(box);
  progress->setObjectName("codeBar");
  // A thousand steps let the bar move smoothly; `codeBarValue` maps the fraction to the same
  // range, so the two must change together.
  progress->setRange(0, 1000);
  progress->setValue(codeBarValue(code.fraction));
  progress->setTextVisible(false);
  progress->setFixedWidth(180);
  layout->addWidget(progress, 0, Qt::AlignHCenter);
  if (bar) *bar = progress;
  return box;
}

QWidget* qrWidget(const QrFigure& qr, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  auto* picture = new QLabel(row);
  picture->setObjectName("qr");
  picture->setFixedSize(150, 150);
  QImage image = qrImage(qr.link);
  // Without an image the label stays empty but keeps its fixed size, so the texts beside it do not
  // shift.
  if (!image.isNull()) {
    picture->setPixmap(
        QPixmap::fromImage(image.scaled(150, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  }
  layout->addWidget(picture, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  QLabel* title = wrappedLabel(qr.title, row);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  texts->addWidget(title);
  texts->addWidget(wrappedLabel(qr.steps, row));
  texts->addWidget(secondary(wrappedLabel(qr.hint, row)));
  texts->addStretch(1);
  layout->addLayout(texts, 1);
  return row;
}

QFrame* separator(QWidget* parent) {
  auto* rule = new QFrame(parent);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  return rule;
}

QWidget* groupWidget(const SettingsGroup& group, const PaneControls& controls, QWidget* parent,
                     QProgressBar** codeBar) {
  auto* outer = new QWidget(parent);
  auto* layout = new QVBoxLayout(outer);
  layout->setContentsMargins(0, 0, 0, 0);
  if (!group.title.empty()) {
    QLabel* title = plainLabel(group.title, outer);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
  }
  // A group with just a title, buttons or a footer gets no frame, which would otherwise show as an
  // empty box.
  bool boxed = group.header || group.code || group.qr || !group.lines.empty();
  if (boxed) {
    auto* box = new QFrame(outer);
    box->setFrameShape(QFrame::StyledPanel);
    auto* inside = new QVBoxLayout(box);
    inside->setContentsMargins(0, 4, 0, 4);
    inside->setSpacing(0);
    if (group.header) {
      auto* header = new QWidget(box);
      auto* texts = new QVBoxLayout(header);
      QLabel* name = plainLabel(group.header->name, header);
      QFont big = name->font();
      big.setBold(true);
      big.setPointSizeF(big.pointSizeF() * 1.3);
      name->setFont(big);
      texts->addWidget(name);
      texts->addWidget(secondary(plainLabel(group.header->status, header)));
      inside->addWidget(header);
      inside->addWidget(separator(box));
    }
    // Only a group with a code writes `codeBar`; if several had one, the last drawn would win.
    if (group.code) inside->addWidget(codeWidget(*group.code, box, codeBar));
    if (group.qr) inside->addWidget(qrWidget(*group.qr, box));
    for (const auto& line : group.lines) {
      inside->addWidget(lineWidget(line, controls, box));
      // The line's own flag decides, not its place in the list, so whoever builds the lines must
      // set it on the final one.
      if (!line.last) inside->addWidget(separator(box));
    }
    layout->addWidget(box);
  }
  if (!group.buttons.empty()) {
    auto* row = new QHBoxLayout;
    // The stretch comes first so that the buttons sit at the right.
    row->addStretch(1);
    for (const auto& b : group.buttons) row->addWidget(pushButton(b, controls, outer));
    layout->addLayout(row);
  }
  if (!group.footer.empty()) layout->addWidget(secondary(wrappedLabel(group.footer, outer)));
  return outer;
}

}  // namespace

// The length is passed along because a string view need not end in a null byte.
QString qtText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int codeBarValue(double fraction) {
  return static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000));
}

QWidget* drawPane(std::string_view title, const std::vector<SettingsGroup>& groups,
                  const PaneControls& controls, QProgressBar** codeBar) {
  // Cleared first, so a pane without a code does not leave the caller with a pointer to the bar of
  // an earlier pane.
  if (codeBar) *codeBar = nullptr;
  // Made without a parent: the caller owns the pane until it places it in a window or layout.
  auto* pane = new QWidget;
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(20, 16, 20, 20);
  layout->setSpacing(18);
  QLabel* heading = plainLabel(title, pane);
  heading->setObjectName("paneTitle");
  QFont big = heading->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.6);
  heading->setFont(big);
  layout->addWidget(heading);
  for (const auto& group : groups) layout->addWidget(groupWidget(group, controls, pane, codeBar));
  // Takes the spare height, so the groups stay together at the top of a tall window.
  layout->addStretch(1);
  return pane;
}

QImage qrImage(const std::string& text) {
  QrModules code = qrModules(text);
  // No modules means there is no code to draw; the null image tells `qrWidget` to leave the
  // picture out.
  if (code.width == 0) return {};
  const int scale = 12;
  // Readers need a light margin of four modules around a QR code to find it.
  const int quiet = 4;
  // The margin counts on both sides: 29 modules give (29 + 8) * 12 = 444 pixels, which `qrWidget`
  // then shrinks to fit its label.
  const int side = (code.width + 2 * quiet) * scale;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < code.width; ++y) {
    for (int x = 0; x < code.width; ++x) {
      if (code.at(x, y)) {
        // The shift by the margin puts module (0, 0) at pixel (48, 48).
        painter.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale, Qt::black);
      }
    }
  }
  return image;
}

}  // namespace kestrova
