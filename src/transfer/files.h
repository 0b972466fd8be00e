#pragma once

#include <openssl/evp.h>

#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/random_token.h"
#include "base/sequence.h"
#include "transfer/file_peer.h"

namespace kestrova {

// Files both ways. A viewer uploads into Downloads (`put`, chunk frames,
// acknowledged with `fack`, finished with `fdone`); a file copied on this
// computer is offered to every viewer (`clipfile`) and streamed to the one
// that asks (`get`), never more than kWindow bytes ahead of its
// acknowledgements. Optional additions: a SHA-256 of the whole file
// (`fsum`) each way, resuming after a dropped connection, and images for
// the clipboard.
//
// Transfers belong to the device that started them. Memory stays flat: one
// chunk in hand per transfer, the window in flight, and at most
// kMaxPendingBytes of a connection's chunks waiting for the disk.
//
// Sequences: everything runs on `queue` (the "kestrova.files" strand)
// except `offer`, which runs on the main sequence, and the receiving calls
// (`chunk`, `put`, …), which parse on the caller's sequence and hop.
class Files : public std::enable_shared_from_this<Files> {
 public:
  static constexpr std::size_t kChunk = 196'608;
  static constexpr std::uint64_t kWindow = 1'048'576;
  static constexpr std::uint64_t kMaxSize = 2'147'483'648;
  static constexpr std::uint64_t kMaxDownload = 536'870'912;
  static constexpr std::uint64_t kMaxImage = 32u << 20;
  static constexpr std::uint64_t kKeepFree = 64u << 20;
  static constexpr std::size_t kMaxPendingBytes = 4u << 20;
  static constexpr Duration kSweepEvery = std::chrono::seconds(60);
  static constexpr Duration kStaleAfter = std::chrono::minutes(10);

  struct Parts {
    std::string downloads;  // created by `prepareTransferFolders`
    std::string partial;    // on the same file system; emptied at start
    // Free bytes of the partial folder's file system.
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeSpace;
    // Writes like ::write (the count, or -1 with errno set).
    std::function<long(int fd, const char* data, std::size_t size)> write;
    // Sends a text to every viewer (the offers).
    std::function<void(const std::string& text)> broadcast;
    // An uploaded image for this computer's clipboard: put it there and
    // paste it. Called on `queue`.
    std::function<void(Bytes png)> pasteImage;
    RandomSource random;
  };

  // Owned through a std::shared_ptr: queued work holds it weakly.
  Files(std::shared_ptr<Sequence> queue, const Clock& clock, Parts parts);
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Empties the partial folder and starts the sweep of stale transfers.
  void start();

  // A chunk frame: byte 2, the 8-character id, the data.
  void chunk(Bytes frame, std::shared_ptr<FilePeer> from);
  void put(const boost::json::object& message, std::shared_ptr<FilePeer> from);
  void sum(const boost::json::object& message, std::shared_ptr<FilePeer> from);
  void get(const boost::json::object& message, std::shared_ptr<FilePeer> from);
  void ack(const boost::json::object& message, std::shared_ptr<FilePeer> from);
  void cancel(const boost::json::object& message, std::shared_ptr<FilePeer> from);

  // A file copied on this computer. False when `path` is not a readable
  // regular file. Main sequence.
  bool offer(const std::string& path);
  // An image copied on this computer, offered as "Copied image.png". Main
  // sequence; the file is written on `queue`.
  void offerImage(Bytes png);

  static std::string newID(const RandomSource& random);
  static bool cleanID(std::string_view id);

 private:
  struct Digest {
    Digest();
    ~Digest();
    void update(const char* data, std::size_t size);
    std::string hex();
    EVP_MD_CTX* context;
  };
  struct Incoming {
    int handle = -1;
    std::string temp;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t got = 0;
    std::shared_ptr<FilePeer> client;
    std::string device;
    bool clip = false;  // an image for the clipboard, not for Downloads
    std::unique_ptr<Digest> digest;  // when a sum was promised
    std::optional<std::string> sum;  // the promised sum, once it came
    MonoTime moved;
  };
  struct Outgoing {
    int handle = -1;
    std::string id;
    std::uint64_t size = 0;
    std::uint64_t sent = 0;
    std::uint64_t acked = 0;
    std::shared_ptr<FilePeer> client;
    std::string device;
    std::unique_ptr<Digest> digest;  // when a sum was asked for
    bool sumSent = false;
    MonoTime moved;
  };
  struct Offer {
    std::string id;
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    bool image = false;  // a private file of ours, deleted when replaced
  };

  void onPut(const std::string& id, const std::string& name, std::uint64_t size, bool wantsSum,
             bool resume, bool clip, std::shared_ptr<FilePeer> from);
  void onChunk(const std::string& id, Bytes data, std::shared_ptr<FilePeer> from);
  void onSum(const std::string& id, const std::string& sum, std::shared_ptr<FilePeer> from);
  void onGet(const std::string& id, bool wantsSum, std::uint64_t from,
             std::shared_ptr<FilePeer> peer);
  void onAck(const std::string& id, std::uint64_t got, std::shared_ptr<FilePeer> from);
  void onCancel(const std::string& id, std::shared_ptr<FilePeer> from);
  void setOffer(Offer offer);

  void finish(const std::string& id);
  void drop(const std::string& id);
  void pump(const std::string& stream);
  void closeOutgoing(const std::string& stream);
  void failOutgoing(const std::string& stream, const std::string& why);
  void sweep();
  void scheduleSweep();
  void release(const void* connection, std::size_t bytes);

  const std::shared_ptr<Sequence> queue_;
  const Clock& clock_;
  const Parts parts_;

  void maybeFinish(const std::string& id);
  void send(const std::shared_ptr<FilePeer>& to, const std::string& text);

  // Queue only.
  std::map<std::string, Incoming> incoming_;
  std::map<std::string, Outgoing> outgoing_;
  std::optional<Offer> offered_;
  DelayedTask sweepTask_;

  // Chunk bytes handed to the queue and not yet written, per connection.
  std::mutex pendingLock_;
  std::unordered_map<const void*, std::size_t> pending_;
};

}  // namespace kestrova
