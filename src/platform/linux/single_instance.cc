#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kestrova {
namespace {

constexpr const char* kShowRequest = "show\n";

std::string showSocketPath(const std::string& folder) { return folder + "/show"; }

}  // namespace

InstanceClaim claimSingleInstance(const std::string& folder) {
  InstanceClaim claim;
  claim.lockPath = folder + "/lock";
  // A folder that cannot be made shows in the open's error.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  int fd = ::open(claim.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    claim.error = std::strerror(errno);
    return claim;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      claim.outcome = InstanceClaim::Outcome::HeldByAnotherCopy;
    } else {
      claim.error = std::strerror(error);
    }
    return claim;
  }
  // The file names the running copy, so that people and scripts can find
  // it (after a restart from the phone it is a new process).
  std::string pid = std::to_string(getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
    // The lock is what counts; the pid is a courtesy.
  }
  // Deliberately never closed: the lock lasts as long as the process.
  claim.outcome = InstanceClaim::Outcome::Claimed;
  return claim;
}

void askRunningCopyToShow(const std::string& folder) {
  std::string path = showSocketPath(folder);
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ssize_t ignored = ::send(fd, kShowRequest, std::strlen(kShowRequest), MSG_NOSIGNAL);
    (void)ignored;
  }
  ::close(fd);
}

ShowListener::ShowListener(const std::string& folder, std::function<void()> onShow)
    : server_(std::make_unique<QLocalServer>()) {
  QString path = QString::fromStdString(showSocketPath(folder));
  QLocalServer::removeServer(path);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                   [server = server_.get(), onShow = std::move(onShow)] {
                     while (QLocalSocket* socket = server->nextPendingConnection()) {
                       // Every connection is a request to show; its bytes do not matter.
                       QObject::connect(socket, &QLocalSocket::disconnected, socket,
                                        &QObject::deleteLater);
                       socket->disconnectFromServer();
                       onShow();
                     }
                   });
  server_->listen(path);
}

ShowListener::~ShowListener() = default;

bool ShowListener::listening() const { return server_->isListening(); }

}  // namespace kestrova
