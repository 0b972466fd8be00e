#include "app/app_delegate.h"

#include "app/qt_main_sequence.h"
#include "base/clock.h"
#include "base/io_runtime.h"
#include "base/log.h"
#include "platform/linux/interfaces_linux.h"
#include "platform/linux/preferences_qt.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/transport_asio.h"
#include "server/hub.h"
#include "server/not_found_handler.h"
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
      main_(std::make_unique<QtMainSequence>()),
      io_(std::make_unique<IoRuntime>(kPoolThreads)),
      transport_(std::make_unique<AsioTransport>(io_->context())),
      hub_(std::make_shared<Hub>(std::shared_ptr<Sequence>(main_.get(), [](Sequence*) {}),
                            *preferences_)) {
  PhoneServer::Dependencies deps;
  deps.transport = transport_.get();
  deps.hub = hub_;
  deps.handler = std::make_shared<NotFoundHandler>();
  deps.makeQueue = [io = io_.get()] { return io->makeStrand(); };
  deps.clock = &systemClock();
  server_ = std::make_unique<PhoneServer>(std::move(deps));
}

AppDelegate::~AppDelegate() {
  // Connections and timers on the pool may call into the hub and server;
  // stop them before those go.
  io_->stop();
}

void AppDelegate::applicationDidFinishLaunching() {
  showListener_ = std::make_unique<ShowListener>(supportFolder_, [this] { showWindow(); });

  hub_->onClientsChanged = [this](std::size_t count) { clientsChanged(count); };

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
}

void AppDelegate::showWindow() {
  // The settings window does not exist yet; say that the request arrived.
  logSystem("Kestrova was asked to show its window");
}

void AppDelegate::clientsChanged(std::size_t count) {
  logCapture("viewers " + std::to_string(count));
}

}  // namespace kestrova
