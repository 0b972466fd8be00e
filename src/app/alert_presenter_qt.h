#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/alert_presenter.h"

namespace kestrova {

// Alerts as QMessageBox: the first button is the default (Enter), the
// cancelling one answers Escape and the close button, and every text is
// plain text. Sheets are window-modal on the window `parent` gives, which
// may be none (then `sheet` must not be called). Main thread only.
class QtAlertPresenter final : public AlertPresenter {
 public:
  explicit QtAlertPresenter(std::function<QWidget*()> parent);

  int run(const Alert& alert) override;
  std::shared_ptr<AlertSheet> sheet(const Alert& alert,
                                    std::function<void(int button)> ended) override;

 private:
  std::function<QWidget*()> parent_;
};

}  // namespace kestrova
