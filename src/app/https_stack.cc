/*
 * Brings up HTTPS on the Tailscale address and on the home address, independently of each other.
 * Tool work is posted to the tools_ thread, and findName() brings its answer back to the main
 * sequence.
 */
#include "app/https_stack.h"

#include "base/log.h"
#include "reach/home_certificate.h"

namespace kestrova {

HttpsStack::HttpsStack(Environment env)
    : env_(std::move(env)), tools_(std::make_shared<ThreadSequence>("kestrova.tools")) {
  cert_ = std::make_unique<TailscaleCert>(*env_.runner, env_.supportFolder, env_.tool);
}

// The watcher and the secure start go first. Stopping tools_ here, before members are destroyed,
// matters because its tasks use the runner and cert_ through plain pointers.
HttpsStack::~HttpsStack() {
  if (homeWatch_) homeWatch_->stop();
  secure_.reset();
  // A tool still running is waited for: it holds the runner and the files.
  tools_->stop();
}

void HttpsStack::findName(std::function<void(std::optional<std::string>)> done) {
  tools_->post([runner = env_.runner.get(), tool = env_.tool, main = env_.main,
                done = std::move(done)] {
    auto name = magicDNSName(*runner, tool);
    main->post([done, name] { done(name); });
  });
}

void HttpsStack::start(const ListenChoice& listen, const std::string& token) {
  // Without a matching address this half is skipped, and the home half still runs.
  if (auto address = tailscaleSecureAddress(listen.addresses, listen.host)) {
    SecureStart::Parts parts;
    parts.main = env_.main;
    parts.background = tools_;
    parts.identity = [cert = cert_.get()](const std::string& host) { return cert->identity(host); };
    parts.listen = [server = env_.server](const std::string& at, const std::string& host,
                                          std::shared_ptr<const TlsIdentity> identity) {
      return server->startSecure(at, host, std::move(identity));
    };
    parts.viewerCount = env_.viewerCount;
    parts.restart = env_.restart;
    parts.started = [this](const std::string& link) {
      if (onTailscaleLink) onTailscaleLink(link);
    };
    secure_ = std::make_shared<SecureStart>(std::move(parts));
    secure_->start(*address, listen.host, token);
  }
  startHome(listen);
}

// Every early return leaves homeBase_ and homeAddress_ empty, which tells callers that HTTPS at
// home is not running. A missing configuration or address is silent; a failed load or listener is
// logged.
void HttpsStack::startHome(const ListenChoice& listen) {
  const std::string folder = HomeCertificate::folderIn(env_.supportFolder);
  if (!HomeCertificate::configured(folder)) return;
  auto address = homeListenAddress(listen.addresses);
  if (!address) return;
  HomeCheck checked = HomeCertificate::load(folder, env_.clock->wallNow());
  if (!checked.identity) {
    logSystem(HomeCertificate::failureLine(checked.reason));
    return;
  }
  const HomeIdentity& home = *checked.identity;
  // A returned value is the error; none means that the listener runs.
  if (auto error = env_.server->startSecure(*address, home.settings.host, home.identity,
                                            home.settings.redirect)) {
    logSystem(HomeCertificate::failureLine(error->description));
    return;
  }
  homeAddress_ = *address;
  const bool v6 = home.settings.host.find(':') != std::string::npos;
  homeBase_ = "https://" + (v6 ? "[" + home.settings.host + "]" : home.settings.host) + ":" +
              std::to_string(kSecurePort);
  // Swaps the identity on the listener already running at this address, so a renewal needs no
  // restart.
  homeWatch_ = HomeCertificateWatcher::create(
      folder, home, env_.main, *env_.clock,
      [server = env_.server, at = *address](std::shared_ptr<const TlsIdentity> identity) {
        return server->replaceSecureIdentity(at, std::move(identity));
      });
  homeWatch_->start();
}

// The first match in list order wins; none when only loopback and Tailscale addresses are listed.
std::optional<std::string> homeListenAddress(const std::vector<std::string>& addresses) {
  for (const auto& address : addresses) {
    if (address != "127.0.0.1" && !isTailscaleAddress(address)) return address;
  }
  return std::nullopt;
}

}  // namespace kestrova
