#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/listen_addresses.h"
#include "app/secure_start.h"
#include "base/clock.h"
#include "base/sequence.h"
#include "base/thread_sequence.h"
#include "reach/home_certificate_watcher.h"
#include "reach/tailscale_cert.h"
#include "reach/tool_runner.h"
#include "server/phone_server.h"

namespace kestrova {

// HTTPS for phones: the MagicDNS name and the Tailscale certificate through
// the Tailscale tool, on a thread of its own (the tool may take 45 s), and
// the user's own certificate on the home-network address, renewed without a
// restart. Lives on the main sequence.
class HttpsStack {
 public:
  struct Environment {
    std::string supportFolder;
    std::shared_ptr<Sequence> main;
    const Clock* clock = nullptr;
    PhoneServer* server = nullptr;  // must outlive the stack
    std::unique_ptr<ToolRunner> runner;
    std::string tool = std::string(kTailscaleTool);
    std::function<std::size_t()> viewerCount;
    std::function<void()> restart;
  };

  explicit HttpsStack(Environment env);
  ~HttpsStack();

  // This computer's MagicDNS name, asked off the main sequence; `done` runs
  // on it with the name or none.
  void findName(std::function<void(std::optional<std::string>)> done);

  // After the listeners started: HTTPS on the Tailscale address when `listen`
  // names a MagicDNS host, and on the home address when home.json exists.
  // `token` is the owner's key, for the links.
  void start(const ListenChoice& listen, const std::string& token);

  // The Tailscale link once its secure listener runs; on the main sequence.
  std::function<void(const std::string& link)> onTailscaleLink;

  // "https://host:9249" and the address it serves, once HTTPS at home runs.
  const std::string& homeBase() const { return homeBase_; }
  const std::string& homeAddress() const { return homeAddress_; }

 private:
  void startHome(const ListenChoice& listen);

  Environment env_;
  std::shared_ptr<ThreadSequence> tools_;
  std::unique_ptr<TailscaleCert> cert_;
  std::shared_ptr<SecureStart> secure_;
  std::shared_ptr<HomeCertificateWatcher> homeWatch_;
  std::string homeBase_;
  std::string homeAddress_;
};

// The home-network address among the listen addresses: neither the Tailscale
// address nor 127.0.0.1.
std::optional<std::string> homeListenAddress(const std::vector<std::string>& addresses);

}  // namespace kestrova
