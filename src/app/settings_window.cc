/*
 * Draws the settings window from the model and turns clicks into calls on the model's actions or
 * the hooks. A refresh enters at modelChanged, which updates the sidebar in place and has
 * drawPaneIfChanged rebuild the pane only when its groups differ from the last drawn ones. After
 * construction pane_ changes only in selectPane, whether the list, a button or a new request asked
 * for it. Each redraw replaces the pane's widgets and then rearms the timer that moves the code
 * bar. The frame is restored before the child widgets are built and saved when the window closes.
 */
#include "app/settings_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "app/settings_pane_view.h"
#include "web/web_assets.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// The same store as the preferences.
constexpr const char* kOrganisation = "Velmorin";
constexpr const char* kApplication = "Kestrova";
constexpr const char* kFrameKey = "KestrovaSettings";

constexpr Duration kCopiedFor = 1500ms;
constexpr Duration kBarEvery = 200ms;

// Only real pane rows carry this role; the header and the gaps leave it unset, which is how the
// selection code tells them apart.
constexpr int kPaneRole = Qt::UserRole;

QColor tintColor(Tint tint) {
  switch (tint) {
    case Tint::Gray:
      return QColor(0x8e, 0x8e, 0x93);
    case Tint::Red:
      return QColor(0xff, 0x3b, 0x30);
    case Tint::Green:
      return QColor(0x34, 0xc7, 0x59);
    case Tint::Blue:
      return QColor(0x00, 0x7a, 0xff);
    case Tint::Indigo:
      return QColor(0x58, 0x56, 0xd6);
    case Tint::Orange:
      return QColor(0xff, 0x95, 0x00);
    case Tint::Teal:
      return QColor(0x30, 0xb0, 0xc7);
  }
  return Qt::gray;
}

// A white symbol on a rounded square of the pane's tint; the title's first
// letter when the icon theme has no such symbol.
QPixmap paneIconPixmap(Pane pane) {
  const int side = 22;
  PaneIcon icon = paneIcon(pane);
  QPixmap square(side, side);
  square.fill(Qt::transparent);
  QPainter painter(&square);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tintColor(icon.tint));
  painter.drawRoundedRect(QRectF(0, 0, side, side), 5, 5);
  QIcon symbol = QIcon::fromTheme(qtText(icon.symbol));
  if (!symbol.isNull()) {
    QImage white = symbol.pixmap(14, 14).toImage().convertToFormat(QImage::Format_ARGB32);
    QPainter tint(&white);
    // SourceIn keeps the symbol's own transparency and replaces its colour, so any theme icon
    // comes out as a white shape.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(white.rect(), Qt::white);
    tint.end();
    // Centres by the size really delivered, as a theme may return less than was asked: 14 pixels
    // start at (22 - 14) / 2 = 4.
    painter.drawImage(QPoint((side - white.width()) / 2, (side - white.height()) / 2), white);
  } else {
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, qtText(paneTitle(pane)).left(1));
  }
  return square;
}

// The corner radius follows the size: 36 pixels give 36 * 0.22 = 7.92. A null icon gives a fully
// transparent square, so the layout stays the same.
QPixmap roundedIcon(const QIcon& icon, int side) {
  QPixmap out(side, side);
  out.fill(Qt::transparent);
  if (icon.isNull()) return out;
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(0, 0, side, side), side * 0.22, side * 0.22);
  painter.setClipPath(clip);
  painter.drawPixmap(0, 0, icon.pixmap(side, side));
  return out;
}

QPixmap dot(Tint tint) {
  QPixmap out(8, 8);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tintColor(tint));
  painter.drawEllipse(QRectF(0, 0, 8, 8));
  return out;
}

// Shows text literally. Without the explicit format QLabel guesses, and a name containing markup
// would be rendered as rich text.
QLabel* plain(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// Groups compared for a redraw: the code bar keeps itself current, so its
// fill alone never rebuilds the pane under the user's pointer.
std::vector<SettingsGroup> withoutBarFill(std::vector<SettingsGroup> groups) {
  // The groups came in by value, so the caller's list keeps its real fill for drawing.
  for (auto& g : groups) {
    if (g.code) g.code->fraction = 0;
  }
  return groups;
}

}  // namespace

// Bytes that do not decode leave the pixmap null and with it the icon, which roundedIcon accepts.
QIcon appIcon() {
  std::string_view png = webAsset("icon.png");
  QPixmap pixmap;
  pixmap.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<uint>(png.size()),
                      "PNG");
  return QIcon(pixmap);
}

// The watch starts from the requests already waiting, so that only later ones bring their pane
// forward. The sidebar must be built before selectPane looks for its row, and the detail area must
// exist before the first draw.
SettingsWindow::SettingsWindow(SettingsModel& model, Sequence& main, const Clock& clock,
                               PaneFacts facts, Hooks hooks, std::string_view initialPane,
                               const QIcon& icon)
    : model_(model),
      main_(main),
      clock_(clock),
      facts_(std::move(facts)),
      hooks_(std::move(hooks)),
      pane_(parsePane(initialPane)),
      watch_(model.requests.size()) {
  setWindowTitle("Kestrova");
  setWindowIcon(icon);
  // Before any child or minimum size: a saved frame narrower than the
  // minimum must be seen as it was saved.
  restoreFrame();
  setMinimumSize(kMinWidth, kMinHeight);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  layout->addWidget(split);

  sidebar_ = new QListWidget(split);
  sidebar_->setObjectName("sidebar");
  sidebar_->setMinimumWidth(200);
  sidebar_->setMaximumWidth(320);
  buildSidebar(icon);

  detail_ = new QScrollArea(split);
  detail_->setWidgetResizable(true);
  detail_->setFrameShape(QFrame::NoFrame);
  split->addWidget(sidebar_);
  split->addWidget(detail_);
  split->setStretchFactor(1, 1);
  // The sidebar starts with 230 of the 820 pixels and the detail area with 590; the stretch factor
  // gives later extra width to the detail area.
  split->setSizes({230, kWidth - 230});

  QObject::connect(sidebar_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (item && item->data(kPaneRole).isValid()) {
      selectPane(static_cast<Pane>(item->data(kPaneRole).toInt()));
    }
  });
  selectPane(pane_);
  // selectPane saw no change, because pane_ already held this value, so it drew nothing; the first
  // draw has to be forced.
  drawPaneIfChanged(true);

  // The model keeps its observers for good; a closed-down window is skipped.
  QPointer<SettingsWindow> self(this);
  model_.observe([self] {
    if (self) self->modelChanged();
  });
}

// Both delayed tasks call back into this window, so they are cancelled before its members go. A
// closed window has already saved its frame in closeEvent; this covers one destroyed while still
// showing.
SettingsWindow::~SettingsWindow() {
  copiedReset_.cancel();
  barTick_.cancel();
  if (isVisible()) saveFrame();
}

// Runs once, from the constructor. It keeps pointers to the header labels and the badges so that
// refreshSidebar can change their contents without rebuilding rows or disturbing the selection.
void SettingsWindow::buildSidebar(const QIcon& icon) {
  // The header: not selectable.
  auto* header = new QWidget;
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(10, 10, 10, 10);
  auto* appIcon = new QLabel(header);
  appIcon->setPixmap(roundedIcon(icon, 36));
  appIcon->setFixedSize(36, 36);
  headerLayout->addWidget(appIcon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  headerName_ = plain({}, header);
  QFont bold = headerName_->font();
  bold.setBold(true);
  headerName_->setFont(bold);
  texts->addWidget(headerName_);
  auto* statusRow = new QHBoxLayout;
  headerDot_ = new QLabel(header);
  headerDot_->setFixedSize(8, 8);
  statusRow->addWidget(headerDot_);
  headerStatus_ = plain({}, header);
  statusRow->addWidget(headerStatus_, 1);
  texts->addLayout(statusRow);
  headerLayout->addLayout(texts, 1);
  auto* headerItem = new QListWidgetItem(sidebar_);
  headerItem->setFlags(Qt::NoItemFlags);
  headerItem->setSizeHint(header->sizeHint());
  // The list takes ownership of the widget here; until then it has no parent. The same holds for
  // the row widgets below.
  sidebar_->setItemWidget(headerItem, header);

  // Indexed by the pane's enum value, so each value must stay below the number of entries in
  // kAllPanes.
  badges_.assign(std::size(kAllPanes), nullptr);
  int section = 0;
  for (const auto& row : sidebarRows(model_)) {
    // Rows of one section must be adjacent. Sections 0, 0, 1, 1, 2 get a gap before the third and
    // the fifth row, and none before the first because counting starts at 0.
    if (row.section != section) {
      // Sections have no titles, only a gap.
      auto* gap = new QListWidgetItem(sidebar_);
      gap->setFlags(Qt::NoItemFlags);
      gap->setSizeHint(QSize(10, 10));
      section = row.section;
    }
    auto* widget = new QWidget;
    auto* rowLayout = new QHBoxLayout(widget);
    rowLayout->setContentsMargins(10, 4, 10, 4);
    auto* symbol = new QLabel(widget);
    symbol->setPixmap(paneIconPixmap(row.pane));
    rowLayout->addWidget(symbol);
    rowLayout->addWidget(plain(qtText(paneTitle(row.pane)), widget), 1);
    QLabel* badge = plain({}, widget);
    badge->setObjectName(QString("badge-") + qtText(paneRawValue(row.pane)));
    badge->setStyleSheet("color: white; background: #8e8e93; border-radius: 8px; padding: 0 6px;");
    rowLayout->addWidget(badge);
    badges_[static_cast<std::size_t>(row.pane)] = badge;
    auto* item = new QListWidgetItem(sidebar_);
    item->setData(kPaneRole, static_cast<int>(row.pane));
    item->setSizeHint(widget->sizeHint());
    sidebar_->setItemWidget(item, widget);
  }
  refreshSidebar();
}

// Depends on sidebarRows naming only panes that it named when the sidebar was built: any other
// pane still has a null badge.
void SettingsWindow::refreshSidebar() {
  SidebarHeader header = sidebarHeader(model_, facts_.relayHost);
  headerName_->setText(qtText(header.name));
  headerDot_->setPixmap(dot(header.dot));
  headerStatus_->setText(qtText(header.status));
  for (const auto& row : sidebarRows(model_)) {
    QLabel* badge = badges_[static_cast<std::size_t>(row.pane)];
    badge->setText(QString::number(row.badge));
    // A count of zero hides the badge instead of showing "0".
    badge->setVisible(row.badge > 0);
  }
}

// Sets pane_ before touching the list, because setCurrentItem emits currentItemChanged, which
// calls this method again with the same pane. That inner call finds nothing changed and the
// current item already right, so the recursion ends there and only the outer call redraws.
void SettingsWindow::selectPane(Pane pane) {
  bool changed = pane != pane_;
  pane_ = pane;
  for (int i = 0; i < sidebar_->count(); ++i) {
    QListWidgetItem* item = sidebar_->item(i);
    if (item->data(kPaneRole).isValid() &&
        item->data(kPaneRole).toInt() == static_cast<int>(pane)) {
      if (sidebar_->currentItem() != item) sidebar_->setCurrentItem(item);
    }
  }
  if (changed) drawPaneIfChanged(true);
}

void SettingsWindow::modelChanged() {
  refreshSidebar();
  // The count is handed to the watch before the pane is tested, so it gets the number at every
  // refresh, even while Requests is already open.
  if (watch_.grew(model_.requests.size()) && pane_ != Pane::Requests) {
    selectPane(Pane::Requests);
    // The pane was not Requests, so selectPane has already done a forced redraw.
    return;
  }
  drawPaneIfChanged(false);
}

// Rebuilds the pane when forced, when nothing was drawn yet, or when the groups differ in more
// than the bar's fill. Callers force it for changes that the comparison cannot be relied on to
// notice, such as another pane or a new copied_ text.
void SettingsWindow::drawPaneIfChanged(bool force) {
  std::vector<SettingsGroup> groups = buildPane(pane_, model_, clock_.monoNow(), facts_);
  std::vector<SettingsGroup> compared = withoutBarFill(groups);
  if (!force && drawnOnce_ && compared == drawn_) return;
  drawn_ = std::move(compared);
  drawnOnce_ = true;

  PaneControls controls;
  controls.press = [this](const Button& b) { press(b); };
  controls.setStayAwake = [this](bool on) { hooks_.setStayAwake(on); };
  controls.copy = [this](const CopyButton& what) { copy(what); };
  controls.copied = copied_;

  // The pane may be redrawn from inside one of its own buttons' clicks: the
  // old widgets go once that click has returned.
  int scroll = drawnPane_ == pane_ ? detail_->verticalScrollBar()->value() : 0;
  // Updated only after the comparison above: a redraw of the same pane keeps its scroll position,
  // while a different pane starts at the top.
  drawnPane_ = pane_;
  if (QWidget* old = detail_->takeWidget()) old->deleteLater();
  detail_->setWidget(drawPane(paneTitle(pane_), groups, controls, &codeBar_));
  detail_->verticalScrollBar()->setValue(scroll);

  armCodeBar();
}

// Cancelling first keeps a single chain of ticks, however often the pane is redrawn or the window
// shown. No tick is posted without a bar or while the window is hidden.
void SettingsWindow::armCodeBar() {
  barTick_.cancel();
  if (codeBar_ && isVisible()) barTick_ = main_.postDelayed(kBarEvery, [this] { tickCodeBar(); });
}

void SettingsWindow::tickCodeBar() {
  // A hidden window stops ticking until it shows again.
  if (!codeBar_ || pane_ != Pane::LetIn || !isVisible()) return;
  // The fill is worked out from the expiry and the current time at each tick, not reduced step by
  // step, so late or skipped ticks add no error.
  codeBar_->setValue(codeBarValue(codeBarFraction(model_.codeExpires, clock_.monoNow())));
  barTick_ = main_.postDelayed(kBarEvery, [this] { tickCodeBar(); });
}

// Some acts only lead to another: ConfirmDevice opens a dialog, and its confirming button comes
// back through here with the act it carries.
void SettingsWindow::press(const Button& button) {
  auto& actions = model_.actions;
  switch (button.act) {
    case Act::SelectPane:
      selectPane(button.pane);
      break;
    case Act::Answer:
      actions.answer(button.id, button.allow, button.asOwner);
      break;
    case Act::DisconnectSession:
      actions.disconnectSession(button.row);
      break;
    case Act::ConfirmDevice:
      confirmDevice(button.id);
      break;
    case Act::ForgetDevice:
      actions.forgetDevice(button.id);
      break;
    case Act::ResetLink:
      actions.resetLink();
      break;
    case Act::NewCode:
      actions.newCode();
      break;
    case Act::DownloadUpdate:
      actions.downloadUpdate();
      break;
    case Act::CheckUpdates:
      actions.checkUpdates();
      break;
    case Act::StopSharing:
      actions.stopSharing();
      break;
    case Act::ResumeSharing:
      actions.resumeSharing();
      break;
    case Act::Quit:
      actions.quit();
      break;
    case Act::EnableAutorestart:
      hooks_.enableAutorestart();
      break;
    case Act::Cancel:
      break;
  }
}

// Remembers the copied text for 1.5 seconds so the redrawn pane can mark its button. A second copy
// restarts the period: clicks at 0 and 1 second clear the mark at 2.5 seconds, not 1.5. Both
// redraws are forced because copied_ is not part of the compared groups.
void SettingsWindow::copy(const CopyButton& what) {
  hooks_.copy(what.text, what.ownerOnly);
  copied_ = what.text;
  copiedReset_.cancel();
  copiedReset_ = main_.postDelayed(kCopiedFor, [this] {
    copied_.clear();
    drawPaneIfChanged(true);
  });
  drawPaneIfChanged(true);
}

// The device may have left the model since its button was drawn; then nothing opens. The dialog
// does not block, so the confirming button is copied into the handler and needs neither the row
// nor the model's list when the answer comes.
void SettingsWindow::confirmDevice(const std::string& id) {
  auto device = std::find_if(model_.devices.begin(), model_.devices.end(),
                             [&](const SettingsModel::DeviceRow& d) { return d.id == id; });
  if (device == model_.devices.end()) return;
  Confirmation confirmation = deviceConfirmation(*device);

  auto* box = new QMessageBox(this);
  // open() returns at once, so the box has to delete itself after the answer.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(qtText(confirmation.title));
  box->setInformativeText(qtText(confirmation.message));
  // Qt creates this inner label only once there is informative text, so the search must follow
  // setInformativeText. It is found by Qt's internal object name, hence the null check.
  if (auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel")) {
    informative->setTextFormat(Qt::PlainText);
  }
  QPushButton* cancel = box->addButton(qtText(confirmation.cancel.label), QMessageBox::RejectRole);
  QPushButton* confirm =
      box->addButton(qtText(confirmation.confirm.label), QMessageBox::DestructiveRole);
  // Nothing is lost by Enter or Escape: both leave the device alone.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  Button chosen = confirmation.confirm;
  QObject::connect(box, &QMessageBox::buttonClicked, this,
                   [this, confirm, chosen](QAbstractButton* clicked) {
                     if (clicked == confirm) press(chosen);
                   });
  box->open();
}

void SettingsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Ticks stop while the window is hidden, so the fill is brought up to date now and not 200 ms
  // after the window appears.
  if (codeBar_) {
    codeBar_->setValue(codeBarValue(codeBarFraction(model_.codeExpires, clock_.monoNow())));
  }
  armCodeBar();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  saveFrame();
  // Hiding, not quitting: the program goes on in the tray.
  event->accept();
}

// Size and place are judged separately. A saved width of 640 is below 720, so the window gets 820
// by 600 and is centred. A saved width of 900 whose centre lies on no present screen keeps its
// size and is only moved to the primary screen.
void SettingsWindow::restoreFrame() {
  QSettings settings(kOrganisation, kApplication);
  QByteArray saved = settings.value(kFrameKey).toByteArray();
  bool restored = !saved.isEmpty() && restoreGeometry(saved);
  bool narrow = restored && width() < kMinWidth;
  bool onScreen = restored && QGuiApplication::screenAt(geometry().center()) != nullptr;
  if (!restored || narrow) resize(kWidth, kHeight);
  if (restored && !narrow && onScreen) return;
  // Centred only when there is no usable saved place, so the window reopens
  // where the user left it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void SettingsWindow::saveFrame() {
  QSettings settings(kOrganisation, kApplication);
  settings.setValue(kFrameKey, saveGeometry());
}

}  // namespace kestrova
