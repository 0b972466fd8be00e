#include "app/app_delegate.h"

#include <chrono>
#include <iostream>

#include "access/pairing.h"
#include "app/qt_main_sequence.h"
#include "app/terminal_qr.h"
#include "base/clock.h"
#include "base/io_runtime.h"
#include "base/json_text.h"
#include "base/log.h"
#include "notify/push_key.h"
#include "platform/linux/host_name.h"
#include "platform/linux/interfaces_linux.h"
#include "platform/linux/preferences_qt.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/transport_asio.h"
#include "server/hub.h"
#include "server/message_dispatch.h"
#include "server/phone_server.h"
#include "server/registry_commands.h"
#include "server/routes.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Connections, listeners and background timers share this pool; blocking and
// CPU-heavy work gets threads of its own.
constexpr unsigned kPoolThreads = 2;

}  // namespace

AppDelegate::AppDelegate(std::string supportFolder)
    : supportFolder_(std::move(supportFolder)),
      preferences_(std::make_unique<QtPreferences>()),
      main_(std::make_shared<QtMainSequence>()),
      io_(std::make_unique<IoRuntime>(kPoolThreads)),
      transport_(std::make_unique<AsioTransport>(io_->context())),
      hub_(std::make_shared<Hub>(main_, *preferences_, systemClock())) {}

AppDelegate::~AppDelegate() {
  cutStaleTimer_.cancel();
  // Connections and timers on the pool may call into the hub and server;
  // stop them before those go.
  io_->stop();
}

void AppDelegate::applicationDidFinishLaunching() {
  showListener_ = std::make_unique<ShowListener>(supportFolder_, [this] { showWindow(); });

  pairing_ = Pairing::create(supportFolder_, main_, io_->makeStrand(), systemClock());
  std::weak_ptr<Hub> weakHub = hub_;
  pairing_->onlineTokens = [weakHub] {
    auto hub = weakHub.lock();
    return hub ? hub->onlineTokens() : std::vector<std::string>{};
  };
  pairing_->load();
  relay_ = RelayIdentity::load(supportFolder_, KESTROVA_RELAY_HOST);
  pushKey_ = PushKey::loadOrCreate(supportFolder_ + "/push-key");

  hub_->setPairing(pairing_);
  std::string macName = computerName();
  hub_->facts.macName = [macName] { return macName; };
  hub_->facts.relayLink = [link = relay_.publicURL()] { return link; };
  hub_->facts.vapidKey = [key = pushKey_ ? pushKey_->publicKey() : ""] { return key; };

  wireCallbacks();
  scheduleCutStale();

  ownerCommands_ = std::make_unique<RegistryCommands>(pairing_);
  MessageDispatch::Targets targets;
  targets.owner = ownerCommands_.get();
  targets.paused = [weakHub] {
    auto hub = weakHub.lock();
    return hub && hub->paused();
  };
  targets.resume = [weakHub](const std::string& who) {
    if (auto hub = weakHub.lock()) hub->resume(who);
  };
  dispatch_ = std::make_shared<MessageDispatch>(targets, main_);

  Routes::Dependencies routes;
  routes.hub = hub_;
  routes.pairing = pairing_;
  routes.dispatch = dispatch_;
  routes.clock = &systemClock();
  routes.macName = [macName] { return macName; };
  routes_ = std::make_shared<Routes>(routes);

  PhoneServer::Dependencies deps;
  deps.transport = transport_.get();
  deps.hub = hub_;
  deps.handler = routes_;
  deps.makeQueue = [io = io_.get()] { return io->makeStrand(); };
  deps.clock = &systemClock();
  server_ = std::make_unique<PhoneServer>(std::move(deps));

  listen_ = chooseListenAddresses(enumerateIPv4Interfaces(), std::nullopt);
  if (auto error = server_->start(listen_.addresses, port_)) {
    logSystem("Kestrova could not listen: " + error->description);
  } else {
    std::string where;
    for (const auto& address : listen_.addresses) {
      where += (where.empty() ? "" : ", ") + address + ":" + std::to_string(port_);
    }
    logSystem("Kestrova is listening on " + where + " and 127.0.0.1:" +
              std::to_string(kRelayLocalPort));
  }
  publicURL_ = "http://" + listen_.host + ":" + std::to_string(port_) + "/?k=" +
               pairing_->ownerToken();
  printLinks();
}

void AppDelegate::wireCallbacks() {
  std::weak_ptr<Hub> weakHub = hub_;
  std::weak_ptr<Pairing> weakPairing = pairing_;
  pairing_->onRequest = [weakHub](const std::string& id, const std::string& name, bool renew) {
    auto hub = weakHub.lock();
    if (!hub) return;
    hub->broadcastOwners(R"({"t":"pairreq","id":")" + id + R"(","name":)" + quote(name) +
                         R"(,"renew":)" + (renew ? "true" : "false") + "}");
  };
  pairing_->onCodeChanged = [weakHub](const std::string& code) {
    if (auto hub = weakHub.lock()) hub->broadcastOwners(hub->pairJSON(code));
  };
  pairing_->onDecided = [weakHub](const std::string& id) {
    if (auto hub = weakHub.lock()) hub->broadcastOwners(R"({"t":"pairdone","id":")" + id + "\"}");
  };
  pairing_->onDevicesChanged = [this, weakHub] {
    refreshOwnerLink();
    if (auto hub = weakHub.lock()) hub->broadcastDevices();
  };
  hub_->onClientsChanged = [this](std::size_t count) { clientsChanged(count); };
  hub_->onPausedChanged = [this] { clientsChanged(hub_->clientCount()); };
}

void AppDelegate::scheduleCutStale() {
  cutStaleTimer_ = main_->postDelayed(60s, [this] {
    hub_->cutStale();
    scheduleCutStale();
  });
}

void AppDelegate::refreshOwnerLink() {
  auto cut = publicURL_.find("?k=");
  std::string base = cut == std::string::npos ? publicURL_ : publicURL_.substr(0, cut);
  publicURL_ = base + "?k=" + pairing_->ownerToken();
}

// The owner's links go to the terminal only, never to the log: they carry
// the owner key.
void AppDelegate::printLinks() const {
  std::string key = pairing_->ownerToken();
  // A phone cannot open 127.0.0.1; when that is the direct link, the code
  // shows the home-network link instead.
  std::string scannable = publicURL_;
  std::cout << "\nOpen Kestrova on your phone:\n  " << publicURL_ << "\n";
  for (const auto& address : listen_.addresses) {
    if (address != listen_.host && address != "127.0.0.1") {
      std::string home = "http://" + address + ":" + std::to_string(port_) + "/?k=" + key;
      if (listen_.host == "127.0.0.1" && scannable == publicURL_) scannable = home;
      std::cout << "  " << home << "   (home network)\n";
    }
  }
  std::cout << "  " << relay_.publicURL() << "?k=" << key << "   (from anywhere)\n\n"
            << terminalQR(scannable) << std::endl;
}

void AppDelegate::showWindow() {
  // The settings window does not exist yet; say that the request arrived.
  logSystem("Kestrova was asked to show its window");
}

void AppDelegate::clientsChanged(std::size_t count) {
  hub_->broadcastDevices();
  logCapture("viewers " + std::to_string(count));
}

}  // namespace kestrova
