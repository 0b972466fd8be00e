#pragma once

#include <memory>
#include <mutex>

#include "server/viewer_services.h"
#include "transfer/files.h"

namespace kestrova {

// Viewers' file messages, for the files made once the hub exists: each
// sender is handed to them as a FilePeer. Any sequence.
class FilesFromViewers final : public FileReceiver {
 public:
  void setFiles(std::shared_ptr<Files> files);

  void chunk(Bytes frame, const std::shared_ptr<WebClient>& from) override;
  void put(const boost::json::object& message, const std::shared_ptr<WebClient>& from) override;
  void sum(const boost::json::object& message, const std::shared_ptr<WebClient>& from) override;
  void get(const boost::json::object& message, const std::shared_ptr<WebClient>& from) override;
  void ack(const boost::json::object& message, const std::shared_ptr<WebClient>& from) override;
  void cancel(const boost::json::object& message, const std::shared_ptr<WebClient>& from) override;

 private:
  std::shared_ptr<Files> files() const;

  mutable std::mutex lock_;
  std::shared_ptr<Files> files_;
};

// A viewer connection as a FilePeer. Holds the connection weakly: a
// transfer waiting for a resume never keeps a closed connection alive.
std::shared_ptr<FilePeer> filePeerOf(const std::shared_ptr<WebClient>& client);

}  // namespace kestrova
