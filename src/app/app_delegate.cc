#include "app/app_delegate.h"

#include <unistd.h>

#include <iostream>

#include "access/pairing.h"
#include "app/phone_stack.h"
#include "app/qt_main_sequence.h"
#include "app/screen_backends.h"
#include "app/screen_stack.h"
#include "app/terminal_qr.h"
#include "base/clock.h"
#include "base/io_runtime.h"
#include "base/log.h"
#include "control/control.h"
#include "platform/linux/desktop_backends.h"
#include "platform/linux/host_name.h"
#include "platform/linux/interfaces_linux.h"
#include "platform/linux/preferences_qt.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/transport_asio.h"
#include "server/hub.h"
#include "server/phone_server.h"

namespace kestrova {
namespace {

// Connections, listeners and background timers share this pool; blocking and
// CPU-heavy work gets threads of its own.
constexpr unsigned kPoolThreads = 2;

}  // namespace

AppDelegate::AppDelegate(std::string supportFolder)
    : supportFolder_(std::move(supportFolder)),
      preferences_(std::make_unique<QtPreferences>()),
      main_(std::make_shared<QtMainSequence>()),
      io_(std::make_unique<IoRuntime>(kPoolThreads)),
      transport_(std::make_unique<AsioTransport>(io_->context())) {
  std::string error;
  if (auto desktop = DesktopBackends::open({}, &error)) {
    desktop_ = std::make_unique<DesktopBackends>(std::move(*desktop));
    if (!desktop_->poster) {
      logSystem("Kestrova cannot control this display: " + desktop_->poster.missing);
    }
  } else {
    logSystem("Kestrova cannot use the display: " + error);
  }
  PhoneStack::Environment env;
  env.supportFolder = supportFolder_;
  env.main = main_;
  env.makeStrand = [io = io_.get()] { return io->makeStrand(); };
  env.transport = transport_.get();
  env.preferences = preferences_.get();
  env.clock = &systemClock();
  env.relayHost = KESTROVA_RELAY_HOST;
  env.macName = computerName();
  env.poster = desktop_ ? desktop_->poster.value.get() : nullptr;
  phones_ = std::make_unique<PhoneStack>(std::move(env));
}

AppDelegate::~AppDelegate() {
  // Viewers reach the screen stack through the hub on the pool (key frame
  // requests, decode reports), and connections and timers there call into
  // the hub and server: stop them all before those go. The main sequence
  // runs no more once the event loop has returned.
  phones_->stop();
  io_->stop();
  if (auto* control = phones_->control()) control->setView(nullptr);
  screens_.reset();
}

void AppDelegate::start() {
  showListener_ = std::make_unique<ShowListener>(supportFolder_, [this] { showWindow(); });

  phones_->onDevicesChanged = [this] { refreshOwnerLink(); };
  phones_->load();
  phones_->startStaleSweep();
  startScreens();
  if (auto* control = phones_->control()) control->setView(screens_->viewSettings());
  phones_->hub()->onClientsChanged = [this](std::size_t count) { clientsChanged(count); };
  phones_->hub()->onPausedChanged = [this] { clientsChanged(phones_->hub()->clientCount()); };

  listen_ = chooseListenAddresses(enumerateIPv4Interfaces(), std::nullopt);
  if (!phones_->listen(listen_.addresses, port_)) {
    std::string where;
    for (const auto& address : listen_.addresses) {
      where += (where.empty() ? "" : ", ") + address + ":" + std::to_string(port_);
    }
    logSystem("Kestrova is listening on " + where +
              " and 127.0.0.1:" + std::to_string(kRelayLocalPort));
  }
  publicURL_ = "http://" + listen_.host + ":" + std::to_string(port_) +
               "/?k=" + phones_->pairing()->ownerToken();
  printLinks();
}

void AppDelegate::startScreens() {
  ScreenStack::Environment env;
  env.main = main_;
  env.hub = phones_->hub();
  env.fanout = phones_->fanout();
  env.clock = &systemClock();
  if (desktop_) takeScreenBackends(*desktop_, env);
  screens_ = std::make_unique<ScreenStack>(std::move(env));
}

void AppDelegate::refreshOwnerLink() {
  auto cut = publicURL_.find("?k=");
  std::string base = cut == std::string::npos ? publicURL_ : publicURL_.substr(0, cut);
  publicURL_ = base + "?k=" + phones_->pairing()->ownerToken();
}

// The owner's links go to the terminal only, never to the log: they carry
// the owner key. Standard output that is no terminal may well be a journal.
void AppDelegate::printLinks() const {
  if (!isatty(STDOUT_FILENO)) return;
  std::string key = phones_->pairing()->ownerToken();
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
  std::cout << "  " << phones_->relay().publicURL() << "?k=" << key << "   (from anywhere)\n\n"
            << terminalQR(scannable) << std::endl;
}

void AppDelegate::showWindow() {
  // The settings window does not exist yet; say that the request arrived.
  logSystem("Kestrova was asked to show its window");
}

void AppDelegate::clientsChanged(std::size_t count) {
  phones_->hub()->broadcastDevices();
  const bool paused = phones_->hub()->paused();
  // Nobody is left to let go of what a viewer held down.
  if (auto* control = phones_->control(); control && (count == 0 || paused)) control->releaseAll();
  screens_->clientsChanged(count, paused);
  logCapture("viewers " + std::to_string(count));
}

}  // namespace kestrova
