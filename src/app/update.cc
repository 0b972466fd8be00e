/*
 * Fetches the version manifest over HTTPS and remembers the newest version seen that is later than
 * this build. start() checks once and arms a one-shot task that checks and rearms itself. check()
 * and checkNow() share fetch() and differ in who hears the outcome. Requests and the daily task
 * hold weak pointers, so they neither keep the object alive nor use it once it is gone.
 */
#include "app/update.h"

#include "app/update_manifest.h"
#include "app/url_opener.h"
#include "base/log.h"

namespace kestrova {
namespace {

constexpr auto kCheckEvery = std::chrono::seconds(86'400);

}  // namespace

std::shared_ptr<Update> Update::create(std::shared_ptr<HttpClient> http,
                                       std::shared_ptr<Sequence> main,
                                       std::shared_ptr<UrlOpener> opener, Settings settings) {
  // The constructor is private, which rules out make_shared, and weak_from_this() works only when
  // a shared_ptr owns the object.
  return std::shared_ptr<Update>(
      new Update(std::move(http), std::move(main), std::move(opener), std::move(settings)));
}

Update::Update(std::shared_ptr<HttpClient> http, std::shared_ptr<Sequence> main,
               std::shared_ptr<UrlOpener> opener, Settings settings)
    : http_(std::move(http)),
      main_(std::move(main)),
      opener_(std::move(opener)),
      settings_(std::move(settings)) {
  if (settings_.current.empty()) settings_.current = "0";
}

Update::~Update() { daily_.cancel(); }

std::string Update::buildVersion() {
  std::string version = KESTROVA_VERSION;
  return version.empty() ? "0" : version;
}

std::string Update::buildHost() { return KESTROVA_DOWNLOAD_HOST; }

bool Update::isNewer(std::string_view a, std::string_view b) { return versionIsNewer(a, b); }

std::string Update::versionURL() const {
  return "https://" + settings_.host + "/download/version.json";
}

void Update::start() {
  if (settings_.host.empty()) {
    logSystem("Kestrova does not check for updates: this build names no download host");
    return;
  }
  check();
  scheduleNext();
}

void Update::scheduleNext() {
  daily_ = main_->postDelayed(kCheckEvery, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->check();
    // Rearmed without waiting for the answer, so a failed check does not end the daily series.
    self->scheduleNext();
  });
}

void Update::check() {
  if (settings_.host.empty()) return;
  fetch([](Outcome outcome) {
    if (outcome.kind == Outcome::Kind::Failed)
      logSystem("Kestrova could not check for updates: " + outcome.reason);
  });
}

void Update::checkNow(std::function<void(Outcome)> done) {
  if (settings_.host.empty()) {
    // Posted rather than called, so `done` does not run inside the caller's own checkNow() call.
    main_->post([done = std::move(done)] {
      done({Outcome::Kind::Failed, "this build names no download host"});
    });
    return;
  }
  fetch(std::move(done));
}

void Update::fetch(std::function<void(Outcome)> done) {
  http_->request(
      "GET", versionURL(), {}, {}, settings_.timeout, main_,
      [weak = weak_from_this(), done = std::move(done)](long status, std::string body,
                                                        std::optional<std::string> error) {
        auto self = weak.lock();
        // `done` is not called in this case, so a caller must not count on an answer.
        if (!self) return;
        if (error) return done({Outcome::Kind::Failed, *error});
        auto parsed = parseUpdateManifest(status, body);
        if (auto* problem = std::get_if<ManifestProblem>(&parsed))
          return done({Outcome::Kind::Failed, problem->reason});
        auto& manifest = std::get<UpdateManifest>(parsed);
        // Only ever forward: an older answer (a stale mirror) must not take
        // back a newer version already shown.
        bool newer = isNewer(manifest.version, self->settings_.current) &&
                     (!self->available_ || isNewer(manifest.version, self->available_->version));
        // With build 1.2 and 1.4 already remembered, an answer of 1.3 passes the first test but
        // not the second, and 1.4 stays. A repeated 1.4 fails too, so onChange is not called again
        // for it.
        if (newer) {
          self->available_ = Available{std::move(manifest.version), std::move(manifest.url)};
          if (self->onChange) self->onChange();
        }
        // The result reflects what is remembered, not just this answer: once 1.4 is known, a valid
        // answer naming 1.2 still reports Found. A failed check reports Failed but leaves the
        // remembered version for open().
        done({self->available_ ? Outcome::Kind::Found : Outcome::Kind::UpToDate, {}});
      },
      settings_.http);
}

void Update::open() {
  if (available_ && opener_) opener_->open(available_->url);
}

}  // namespace kestrova
