/*
 * Builds a QMessageBox from an alert and translates the pressed button back to its position in the
 * alert's list. Both ways of asking share the same box builder and lookup. The blocking one reads
 * its answer after the box's own event loop and deletes the box. The other returns a handle at
 * once, and there the user's press and a call to `end` meet in one function, so whichever comes
 * first gives the answer.
 */
#include "app/alert_presenter_qt.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

namespace kestrova {
namespace {

QMessageBox::ButtonRole roleOf(const Alert& alert, int index) {
  // The cancel test comes first, so a button that is both cancelling and destructive gets the
  // reject role. With cancel = 1 and destructive = 0, button 0 becomes destructive, not accepting,
  // and button 1 rejects.
  if (index == alert.cancel) return QMessageBox::RejectRole;
  if (alert.destructive && *alert.destructive == index) return QMessageBox::DestructiveRole;
  return index == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole;
}

// A message box holding the alert; `buttons` receives its buttons in the
// alert's order.
QMessageBox* makeBox(const Alert& alert, QWidget* parent, std::vector<QAbstractButton*>& buttons) {
  auto* box = new QMessageBox(parent);
  box->setWindowTitle("Kestrova");
  box->setIcon(QMessageBox::Warning);
  // Device names come from guests: nothing in them may be read as markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(alert.message));
  box->setInformativeText(QString::fromStdString(alert.informative));
  // Qt creates this label inside setInformativeText, so the lookup has to come after that call.
  if (auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel")) {
    informative->setTextFormat(Qt::PlainText);
  }
  for (int i = 0; i < static_cast<int>(alert.buttons.size()); ++i) {
    buttons.push_back(box->addButton(QString::fromStdString(alert.buttons[i]), roleOf(alert, i)));
  }
  if (!buttons.empty()) {
    // The cast holds because addButton with a text and a role creates a QPushButton. An
    // out-of-range `cancel` sets no escape button.
    box->setDefaultButton(static_cast<QPushButton*>(buttons.front()));
    if (alert.cancel >= 0 && alert.cancel < static_cast<int>(buttons.size())) {
      box->setEscapeButton(buttons[alert.cancel]);
    }
  }
  return box;
}

int indexOf(const std::vector<QAbstractButton*>& buttons, QAbstractButton* clicked, int fallback) {
  for (int i = 0; i < static_cast<int>(buttons.size()); ++i) {
    if (buttons[i] == clicked) return i;
  }
  // Reached when no button was clicked, since a null pointer matches no entry.
  return fallback;
}

class QtSheet final : public AlertSheet {
 public:
  QtSheet(QMessageBox* box, std::vector<QAbstractButton*> buttons, int cancel,
          std::function<void(int)> ended)
      : box_(box), buttons_(std::move(buttons)), cancel_(cancel), ended_(std::move(ended)) {}
  ~QtSheet() override {
    // The last reference can go away inside the box's own `finished` signal, so the deletion waits
    // for the event loop.
    if (box_) box_->deleteLater();
  }

  void end(int button) override {
    if (done_) return;
    // Set before hiding and calling out, so a nested `end` returns at once. The callback runs from
    // a local, which stays valid even if it drops this sheet.
    done_ = true;
    if (box_) box_->hide();
    auto ended = std::move(ended_);
    ended(button);
  }

  // The user answered (or closed it: the cancelling button).
  void answered(QAbstractButton* clicked) { end(indexOf(buttons_, clicked, cancel_)); }

 private:
  // Becomes null when the parent window destroys the box first.
  QPointer<QMessageBox> box_;
  std::vector<QAbstractButton*> buttons_;
  const int cancel_;
  std::function<void(int)> ended_;
  bool done_ = false;
};

}  // namespace

QtAlertPresenter::QtAlertPresenter(std::function<QWidget*()> parent)
    : parent_(std::move(parent)) {}

int QtAlertPresenter::run(const Alert& alert) {
  std::vector<QAbstractButton*> buttons;
  QMessageBox* box = makeBox(alert, nullptr, buttons);
  box->setWindowModality(Qt::ApplicationModal);
  box->raise();
  box->activateWindow();
  box->exec();
  // Looked up before the delete, because the buttons belong to the box.
  const int chosen = indexOf(buttons, box->clickedButton(), alert.cancel);
  delete box;
  return chosen;
}

std::shared_ptr<AlertSheet> QtAlertPresenter::sheet(const Alert& alert,
                                                    std::function<void(int button)> ended) {
  std::vector<QAbstractButton*> buttons;
  QMessageBox* box = makeBox(alert, parent_ ? parent_() : nullptr, buttons);
  box->setWindowModality(Qt::WindowModal);
  auto sheet = std::make_shared<QtSheet>(box, buttons, alert.cancel, std::move(ended));
  // The sheet's destructor deletes the box, so a strong reference held by the box's connection
  // would keep both alive.
  std::weak_ptr<QtSheet> weak = sheet;
  QObject::connect(box, &QMessageBox::finished, box, [weak, box] {
    if (auto s = weak.lock()) s->answered(box->clickedButton());
  });
  box->open();
  return sheet;
}

}  // namespace kestrova
