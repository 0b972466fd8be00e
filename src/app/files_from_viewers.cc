/*
 * Passes viewers' file messages on to the current Files object and wraps each sender as a FilePeer
 * for the answers. A message that arrives before setFiles() has supplied one is dropped without a
 * reply.
 */
#include "app/files_from_viewers.h"

#include <utility>

#include "server/web_client.h"

namespace kestrova {

namespace {

class ViewerFilePeer final : public FilePeer {
 public:
  // Needs a live client, as its token is copied here. Token and pointer value then outlast the
  // connection; the pointer is never dereferenced here.
  explicit ViewerFilePeer(const std::shared_ptr<WebClient>& client)
      : client_(client), connection_(client.get()), device_(client->token()) {}

  const std::string& device() const override { return device_; }
  const void* connection() const override { return connection_; }
  // False both when the client object is gone and when its connection is cancelled but something
  // still holds it.
  bool connected() const override {
    auto client = client_.lock();
    return client && !client->connection().isCancelled();
  }
  // Text for a client that is gone is dropped silently, as are chunks below.
  void sendText(const std::string& text) override {
    if (auto client = client_.lock()) client->sendText(text);
  }
  void sendChunk(Bytes frame) override {
    if (auto client = client_.lock()) client->stream().offerFile(std::move(frame));
  }

 private:
  std::weak_ptr<WebClient> client_;
  const void* connection_;
  std::string device_;
};

}  // namespace

// Each message gets a new peer, so two peers of one viewer are different objects with the same
// connection().
std::shared_ptr<FilePeer> filePeerOf(const std::shared_ptr<WebClient>& client) {
  return std::make_shared<ViewerFilePeer>(client);
}

void FilesFromViewers::setFiles(std::shared_ptr<Files> files) {
  std::lock_guard guard(lock_);
  files_ = std::move(files);
}

// Returns a counted copy, so callers work outside the lock and the object survives a concurrent
// setFiles().
std::shared_ptr<Files> FilesFromViewers::files() const {
  std::lock_guard guard(lock_);
  return files_;
}

void FilesFromViewers::chunk(Bytes frame, const std::shared_ptr<WebClient>& from) {
  if (auto files = this->files()) files->chunk(std::move(frame), filePeerOf(from));
}

void FilesFromViewers::put(const boost::json::object& message,
                           const std::shared_ptr<WebClient>& from) {
  if (auto files = this->files()) files->put(message, filePeerOf(from));
}

void FilesFromViewers::sum(const boost::json::object& message,
                           const std::shared_ptr<WebClient>& from) {
  if (auto files = this->files()) files->sum(message, filePeerOf(from));
}

void FilesFromViewers::get(const boost::json::object& message,
                           const std::shared_ptr<WebClient>& from) {
  if (auto files = this->files()) files->get(message, filePeerOf(from));
}

void FilesFromViewers::ack(const boost::json::object& message,
                           const std::shared_ptr<WebClient>& from) {
  if (auto files = this->files()) files->ack(message, filePeerOf(from));
}

void FilesFromViewers::cancel(const boost::json::object& message,
                              const std::shared_ptr<WebClient>& from) {
  if (auto files = this->files()) files->cancel(message, filePeerOf(from));
}

}  // namespace kestrova
