#include "reach/home_certificate_watcher.h"

#include "base/log.h"

namespace kestrova {

std::shared_ptr<HomeCertificateWatcher> HomeCertificateWatcher::create(
    std::string folder, HomeIdentity current, std::shared_ptr<Sequence> sequence,
    const Clock& clock, Install install, Duration period) {
  return std::make_shared<HomeCertificateWatcher>(std::move(folder), std::move(current),
                                                  std::move(sequence), clock, std::move(install),
                                                  period);
}

HomeCertificateWatcher::HomeCertificateWatcher(std::string folder, HomeIdentity current,
                                               std::shared_ptr<Sequence> sequence,
                                               const Clock& clock, Install install, Duration period)
    : folder_(std::move(folder)),
      sequence_(std::move(sequence)),
      clock_(clock),
      install_(std::move(install)),
      period_(period),
      current_(std::move(current)),
      seen_(current_.stamp) {}

void HomeCertificateWatcher::start() {
  std::weak_ptr<HomeCertificateWatcher> weak = weak_from_this();
  sequence_->post([weak] {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    self->noteExpiry();
    self->scheduleNext();
  });
}

void HomeCertificateWatcher::stop() {
  stopped_ = true;
  std::weak_ptr<HomeCertificateWatcher> weak = weak_from_this();
  sequence_->post([weak] {
    if (auto self = weak.lock()) self->next_.cancel();
  });
}

void HomeCertificateWatcher::scheduleNext() {
  std::weak_ptr<HomeCertificateWatcher> weak = weak_from_this();
  next_ = sequence_->postDelayed(period_, [weak] {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    self->checkNow();
    self->scheduleNext();
  });
}

void HomeCertificateWatcher::checkNow() {
  HomeFileStamp now = HomeCertificate::stamp(folder_);
  if (now == seen_) {
    noteExpiry();
    return;
  }
  // A pair is often replaced one file at a time; the half-done pair fails
  // once, and the finished one is checked at the next tick.
  seen_ = now;
  HomeCheck renewed = HomeCertificate::loadPair(folder_, current_.settings, clock_.wallNow());
  if (!renewed.identity) {
    logSystem(HomeCertificate::failureLine(renewed.reason));
    return;
  }
  if (auto error = install_(renewed.identity->identity)) {
    logSystem(HomeCertificate::failureLine(error->description));
    return;
  }
  // The stamps taken before the read, so a change during it is seen next.
  seen_ = renewed.identity->stamp;
  current_ = std::move(*renewed.identity);
  expiryNoted_ = false;
  noteExpiry();
}

void HomeCertificateWatcher::noteExpiry() {
  if (expiryNoted_) return;
  if (auto line = HomeCertificate::expiryLine(current_, clock_.wallNow())) {
    expiryNoted_ = true;
    logSystem(*line);
  }
}

}  // namespace kestrova
