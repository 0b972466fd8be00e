#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings_model.h"
#include "app/settings_panes.h"
#include "base/clock.h"
#include "base/sequence.h"

class QCloseEvent;
class QShowEvent;
class QLabel;
class QListWidget;
class QProgressBar;
class QScrollArea;

namespace kestrova {

// The program's icon, the same picture phones get as "/icon.png".
QIcon appIcon();

// The settings window: a sidebar of panes beside the selected pane, drawn
// from the model and redrawn after each of its refreshes (the window
// observes the model itself). Buttons call the model's actions; what the
// window cannot do itself comes through `Hooks`.
//
// Main (Qt) thread only; `main` is the sequence of that thread, and it and
// `clock` time the copy buttons' "Copied" and the code bar. `model`, `main`
// and `clock` must outlive the window. Closing hides the window; its frame is
// kept under the settings key "KestrovaSettings" and restored at creation.
class SettingsWindow final : public QWidget {
 public:
  struct Hooks {
    // The stay-awake switch was turned.
    std::function<void(bool on)> setStayAwake = [](bool) {};
    // A copy button: put `text` on the clipboard; `ownerOnly` marks a link
    // that carries the owner key.
    std::function<void(const std::string& text, bool ownerOnly)> copy = [](const std::string&,
                                                                           bool) {};
    // "Turn On…" for starting again after a power cut.
    std::function<void()> enableAutorestart = [] {};
  };

  static constexpr int kWidth = 820;
  static constexpr int kHeight = 600;
  static constexpr int kMinWidth = 720;
  static constexpr int kMinHeight = 500;

  // `initialPane` is a pane's raw name ("letIn"); anything else opens
  // General. `icon` is the window's icon and the sidebar header's.
  SettingsWindow(SettingsModel& model, Sequence& main, const Clock& clock, PaneFacts facts,
                 Hooks hooks, std::string_view initialPane, const QIcon& icon);
  ~SettingsWindow() override;

  Pane pane() const { return pane_; }
  void selectPane(Pane pane);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The model refreshed: badges, header and the visible pane follow, and a
  // new sign-in request brings its pane forward.
  void modelChanged();
  void buildSidebar(const QIcon& icon);
  void refreshSidebar();
  void drawPaneIfChanged(bool force);
  void press(const Button& button);
  void copy(const CopyButton& what);
  void confirmDevice(const std::string& id);
  void armCodeBar();
  void tickCodeBar();
  void restoreFrame();
  void saveFrame();

  SettingsModel& model_;
  Sequence& main_;
  const Clock& clock_;
  const PaneFacts facts_;
  const Hooks hooks_;
  Pane pane_;
  RequestsWatch watch_;

  QListWidget* sidebar_ = nullptr;
  QLabel* headerName_ = nullptr;
  QLabel* headerDot_ = nullptr;
  QLabel* headerStatus_ = nullptr;
  std::vector<QLabel*> badges_;  // by pane
  QScrollArea* detail_ = nullptr;
  QProgressBar* codeBar_ = nullptr;

  std::vector<SettingsGroup> drawn_;
  bool drawnOnce_ = false;
  Pane drawnPane_ = Pane::General;
  std::string copied_;
  DelayedTask copiedReset_;
  DelayedTask barTick_;
};

}  // namespace kestrova
