#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/sequence.h"
#include "notify/http_client.h"

namespace kestrova {

class UrlOpener;

// Asks the download site once a day, and when the user asks, for the newest
// version, and remembers one that is newer than this build. Nothing is
// downloaded: `open` hands the link to the browser.
//
// Lives on the main sequence: every method is called there and every
// callback runs there. Answers that arrive after the object is gone are
// dropped.
class Update : public std::enable_shared_from_this<Update> {
 public:
  struct Available {
    std::string version;
    std::string url;
  };

  struct Settings {
    // The download site's host name. Empty: the daily check stays off and a
    // check the user asks for fails.
    std::string host;
    // This build's version ("0" when the build names none).
    std::string current = "0";
    Duration timeout = std::chrono::seconds(60);
    // Tests point the real client at a server on loopback through this.
    HttpOptions http;
  };

  struct Outcome {
    enum class Kind { Found, UpToDate, Failed };
    Kind kind = Kind::Failed;
    std::string reason;  // for Failed
  };

  static std::shared_ptr<Update> create(std::shared_ptr<HttpClient> http,
                                        std::shared_ptr<Sequence> main,
                                        std::shared_ptr<UrlOpener> opener, Settings settings);
  ~Update();

  // The version this build was made as, "0" when the build names none.
  static std::string buildVersion();
  // The download host this build was configured with, "" when none.
  static std::string buildHost();

  // Whether `a` is a later version than `b` (see versionIsNewer).
  static bool isNewer(std::string_view a, std::string_view b);

  const std::optional<Available>& available() const { return available_; }
  const std::string& current() const { return settings_.current; }
  std::string versionURL() const;

  // Told after `available` moved to a newer version.
  std::function<void()> onChange;

  // Checks now, then every 86,400 s. Without a host it logs once and does
  // nothing more.
  void start();
  // One check; a failure logs one line.
  void check();
  // One check the user asked for: `done` tells what it found. Not logged,
  // since the user sees the reason.
  void checkNow(std::function<void(Outcome)> done);
  // Opens the available version's link; nothing when none is known.
  void open();

 private:
  Update(std::shared_ptr<HttpClient> http, std::shared_ptr<Sequence> main,
         std::shared_ptr<UrlOpener> opener, Settings settings);
  void fetch(std::function<void(Outcome)> done);
  void scheduleNext();

  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<Sequence> main_;
  std::shared_ptr<UrlOpener> opener_;
  Settings settings_;
  std::optional<Available> available_;
  DelayedTask daily_;
};

}  // namespace kestrova
