#include "transfer/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/json_members.h"
#include "base/json_text.h"
#include "transfer/file_names.h"
#include "transfer/transfer_folders.h"

namespace kestrova {

namespace {

constexpr char kChunkMark = 2;
constexpr std::size_t kIdLength = 8;
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

std::string idMessage(std::string_view type, const std::string& id) {
  return R"({"t":")" + std::string(type) + R"(","id":)" + quote(id);
}

std::string ferr(const std::string& id, const std::string& why) {
  return idMessage("ferr", id) + R"(,"why":)" + quote(why) + "}";
}

std::string couldNotSave(int error) {
  return "The computer couldn't save it: " + std::string(std::strerror(error));
}

// A size a page announced: a whole, non-negative number. Sizes beyond any
// integer read as "too large" rather than malformed.
std::optional<std::uint64_t> sizeOf(const boost::json::object& o, std::string_view key) {
  if (auto whole = member::integer(o, key)) {
    if (*whole < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*whole);
  }
  auto number = member::number(o, key);
  if (number && std::isfinite(*number) && *number > 0 && std::floor(*number) == *number)
    return UINT64_MAX;
  return std::nullopt;
}

std::string lowerHex(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void closeHandle(int& handle) {
  if (handle >= 0) ::close(handle);
  handle = -1;
}

// Reads a whole small file; none on any error.
std::optional<Bytes> readSmallFile(const std::string& path, std::uint64_t limit) {
  int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return std::nullopt;
  Bytes out;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(handle, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || out.size() + static_cast<std::size_t>(got) > limit) {
      ::close(handle);
      return std::nullopt;
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(handle);
  return out;
}

}  // namespace

Files::Digest::Digest() : context(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
}

Files::Digest::~Digest() { EVP_MD_CTX_free(context); }

void Files::Digest::update(const char* data, std::size_t size) {
  EVP_DigestUpdate(context, data, size);
}

std::string Files::Digest::hex() {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, value, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[value[i] >> 4]);
    out.push_back(kHex[value[i] & 15]);
  }
  return out;
}

Files::Files(std::shared_ptr<Sequence> queue, const Clock& clock, Parts parts)
    : queue_(std::move(queue)), clock_(clock), parts_(std::move(parts)) {}

Files::~Files() {
  sweepTask_.cancel();
  for (auto& [id, record] : incoming_) {
    closeHandle(record.handle);
    ::unlink(record.temp.c_str());
  }
  for (auto& [id, record] : outgoing_) closeHandle(record.handle);
  if (offered_ && offered_->image) ::unlink(offered_->path.c_str());
}

std::string Files::newID(const RandomSource& random) {
  std::string id;
  while (id.size() < kIdLength) {
    unsigned char bytes[16];
    random(bytes, sizeof bytes);
    for (unsigned char b : bytes) {
      // 252 = 7 × 36: the bytes below it map evenly onto the alphabet.
      if (b < 252 && id.size() < kIdLength) id.push_back(kAlphabet[b % 36]);
    }
  }
  return id;
}

bool Files::cleanID(std::string_view id) {
  if (id.size() != kIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

void Files::start() {
  std::weak_ptr<Files> weak = weak_from_this();
  queue_->post([weak] {
    auto self = weak.lock();
    if (!self) return;
    emptyFolder(self->parts_.partial);
    self->scheduleSweep();
  });
}

void Files::send(const std::shared_ptr<FilePeer>& to, const std::string& text) {
  if (to && to->connected()) to->sendText(text);
}

// ---- Uploads ----

void Files::put(const boost::json::object& message, std::shared_ptr<FilePeer> from) {
  std::string id = member::string(message, "id").value_or("");
  if (!cleanID(id)) return;
  auto size = sizeOf(message, "size");
  if (!size) return;
  if (*size > kMaxSize) {
    from->sendText(ferr(id, "Files up to 2 GB"));
    return;
  }
  std::string name = cleanName(member::string(message, "name").value_or(""));
  bool wantsSum = member::boolean(message, "sum").value_or(false);
  bool resume = member::boolean(message, "resume").value_or(false);
  bool clip = member::boolean(message, "clip").value_or(false);
  std::weak_ptr<Files> weak = weak_from_this();
  queue_->post([weak, id, name, size = *size, wantsSum, resume, clip, from]() mutable {
    if (auto self = weak.lock())
      self->onPut(id, name, size, wantsSum, resume, clip, std::move(from));
  });
}

void Files::onPut(const std::string& id, const std::string& name, std::uint64_t size,
                  bool wantsSum, bool resume, bool clip, std::shared_ptr<FilePeer> from) {
  if (auto found = incoming_.find(id); found != incoming_.end()) {
    Incoming& known = found->second;
    // Another device's transfer is not this page's to replace.
    if (known.device != from->device()) return;
    if (resume && known.name == name && known.size == size && known.clip == clip &&
        static_cast<bool>(known.digest) == wantsSum) {
      known.client = from;
      known.moved = clock_.monoNow();
      send(from, idMessage("fok", id) + R"(,"got":)" + std::to_string(known.got) + "}");
      return;
    }
    drop(id);
  }
  if (clip && size > kMaxImage) {
    send(from, ferr(id, "Images up to 32 MB"));
    return;
  }
  if (parts_.freeSpace) {
    auto free = parts_.freeSpace(parts_.partial);
    if (free && (*free < kKeepFree || size > *free - kKeepFree)) {
      send(from, ferr(id, couldNotSave(ENOSPC)));
      return;
    }
  }
  Incoming record;
  record.temp = parts_.partial + "/kestrova-" + id;
  record.handle = ::open(record.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (record.handle < 0) {
    send(from, ferr(id, "The computer couldn't start the file"));
    return;
  }
  record.name = name;
  record.size = size;
  record.client = from;
  record.device = from->device();
  record.clip = clip;
  if (wantsSum) record.digest = std::make_unique<Digest>();
  record.moved = clock_.monoNow();
  incoming_.emplace(id, std::move(record));
  send(from, idMessage("fok", id) + "}");
  maybeFinish(id);
}

void Files::chunk(Bytes frame, std::shared_ptr<FilePeer> from) {
  if (frame.size() < 1 + kIdLength + 1 || frame[0] != kChunkMark) return;
  std::string id = frame.substr(1, kIdLength);
  if (!cleanID(id)) return;
  const void* connection = from->connection();
  const std::size_t bytes = frame.size() - 1 - kIdLength;
  std::weak_ptr<Files> weak = weak_from_this();
  {
    std::lock_guard guard(pendingLock_);
    std::size_t& pending = pending_[connection];
    if (pending + bytes > kMaxPendingBytes) {
      // The page keeps far less in flight: this one ignores the window.
      if (pending == 0) pending_.erase(connection);
      queue_->post([weak, id, from] {
        if (auto self = weak.lock()) self->onCancel(id, from);
      });
      return;
    }
    pending += bytes;
  }
  frame.erase(0, 1 + kIdLength);
  queue_->post([weak, id, data = std::move(frame), from, connection, bytes]() mutable {
    auto self = weak.lock();
    if (!self) return;
    self->onChunk(id, std::move(data), std::move(from));
    self->release(connection, bytes);
  });
}

void Files::release(const void* connection, std::size_t bytes) {
  std::lock_guard guard(pendingLock_);
  auto found = pending_.find(connection);
  if (found == pending_.end()) return;
  found->second -= std::min(found->second, bytes);
  if (found->second == 0) pending_.erase(found);
}

void Files::onChunk(const std::string& id, Bytes data, std::shared_ptr<FilePeer> from) {
  auto found = incoming_.find(id);
  if (found == incoming_.end() || found->second.device != from->device()) return;
  Incoming& record = found->second;
  record.client = from;
  // Never more than announced: the file stays within its size and the limit.
  std::size_t length = static_cast<std::size_t>(
      std::min<std::uint64_t>(data.size(), record.size - record.got));
  std::size_t written = 0;
  while (written < length) {
    long n = parts_.write ? parts_.write(record.handle, data.data() + written, length - written)
                          : ::write(record.handle, data.data() + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : ENOSPC;
      send(from, ferr(id, couldNotSave(error)));
      drop(id);
      return;
    }
    written += static_cast<std::size_t>(n);
  }
  if (record.digest) record.digest->update(data.data(), length);
  record.got += length;
  record.moved = clock_.monoNow();
  send(from, idMessage("fack", id) + R"(,"got":)" + std::to_string(record.got) + "}");
  maybeFinish(id);
}

void Files::sum(const boost::json::object& message, std::shared_ptr<FilePeer> from) {
  std::string id = member::string(message, "id").value_or("");
  std::string value = lowerHex(member::string(message, "sha256").value_or(""));
  if (!cleanID(id) || value.size() != 64 ||
      value.find_first_not_of("0123456789abcdef") != std::string::npos)
    return;
  std::weak_ptr<Files> weak = weak_from_this();
  queue_->post([weak, id, value, from] {
    if (auto self = weak.lock()) self->onSum(id, value, from);
  });
}

void Files::onSum(const std::string& id, const std::string& value,
                  std::shared_ptr<FilePeer> from) {
  auto found = incoming_.find(id);
  if (found == incoming_.end() || found->second.device != from->device()) return;
  if (!found->second.digest) return;
  found->second.sum = value;
  found->second.client = from;
  maybeFinish(id);
}

void Files::maybeFinish(const std::string& id) {
  auto found = incoming_.find(id);
  if (found == incoming_.end()) return;
  Incoming& record = found->second;
  if (record.got < record.size) return;
  if (record.digest) {
    if (!record.sum) return;
    if (record.digest->hex() != *record.sum) {
      auto client = record.client;
      drop(id);
      send(client, ferr(id, "The file didn't arrive intact"));
      return;
    }
  }
  finish(id);
}

void Files::finish(const std::string& id) {
  auto found = incoming_.find(id);
  if (found == incoming_.end()) return;
  Incoming record = std::move(found->second);
  incoming_.erase(found);
  closeHandle(record.handle);

  if (record.clip) {
    auto png = readSmallFile(record.temp, kMaxImage);
    ::unlink(record.temp.c_str());
    if (!png) {
      send(record.client, ferr(id, "The computer couldn't put it in Downloads"));
      return;
    }
    if (parts_.pasteImage) parts_.pasteImage(std::move(*png));
    send(record.client, idMessage("fdone", id) + R"(,"name":""})");
    return;
  }

  // Tried in order; a name taken meanwhile (another upload finishing at the
  // same moment) moves on to the next one instead of replacing it.
  for (int n = 1; n <= kLastNumberedName + 3; ++n) {
    std::string candidate = nameCandidate(record.name, n);
    int error = moveWithoutReplacing(record.temp, parts_.downloads + "/" + candidate);
    if (error == 0) {
      send(record.client, idMessage("fdone", id) + R"(,"name":)" + quote(candidate) + "}");
      return;
    }
    if (error != EEXIST) break;
  }
  ::unlink(record.temp.c_str());
  send(record.client, ferr(id, "The computer couldn't put it in Downloads"));
}

void Files::drop(const std::string& id) {
  auto found = incoming_.find(id);
  if (found == incoming_.end()) return;
  closeHandle(found->second.handle);
  ::unlink(found->second.temp.c_str());
  incoming_.erase(found);
}

// ---- Offers and downloads ----

bool Files::offer(const std::string& path) {
  int handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (handle < 0) return false;
  struct stat info {};
  // Regular files only: reading a FIFO would block the files queue.
  bool regular = ::fstat(handle, &info) == 0 && S_ISREG(info.st_mode);
  ::close(handle);
  if (!regular) return false;
  Offer offer;
  offer.id = newID(parts_.random);
  offer.path = path;
  std::size_t slash = path.rfind('/');
  offer.name = slash == std::string::npos ? path : path.substr(slash + 1);
  offer.size = static_cast<std::uint64_t>(info.st_size);
  std::string text = idMessage("clipfile", offer.id) + R"(,"name":)" + quote(offer.name) +
                     R"(,"size":)" + std::to_string(offer.size) + "}";
  std::weak_ptr<Files> weak = weak_from_this();
  queue_->post([weak, offer = std::move(offer)]() mutable {
    if (auto self = weak.lock()) self->setOffer(std::move(offer));
  });
  if (parts_.broadcast) parts_.broadcast(text);
  return true;
}

void Files::offerImage(Bytes png) {
  if (png.empty() || png.size() > kMaxImage) return;
  std::weak_ptr<Files> weak = weak_from_this();
  queue_->post([weak, png = std::move(png)] {
    auto self = weak.lock();
    if (!self) return;
    Offer offer;
    offer.id = newID(self->parts_.random);
    offer.path = self->parts_.partial + "/clip-" + offer.id + ".png";
    offer.name = "Copied image.png";
    offer.size = png.size();
    offer.image = true;
    int handle = ::open(offer.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (handle < 0) return;
    bool whole = ::write(handle, png.data(), png.size()) == static_cast<ssize_t>(png.size());
    ::close(handle);
    if (!whole) {
      ::unlink(offer.path.c_str());
      return;
    }
    std::string text = idMessage("clipfile", offer.id) + R"(,"name":)" + quote(offer.name) +
                       R"(,"size":)" + std::to_string(offer.size) + R"(,"image":true})";
    self->setOffer(std::move(offer));
    if (self->parts_.broadcast) self->parts_.broadcast(text);
  });
}

void Files::setOffer(Offer offer) {
  if (offered_ && offered_->image && offered_->path != offer.path)
    ::unlink(offered_->path.c_str());
  offered_ = std::move(offer);
}

void Files::get(const boost::json::object& message, std::shared_ptr<FilePeer> from) {
  std::string id = member::string(message, "id").value_or("");
  if (!cleanID(id)) {
    from->sendText(ferr("", "That file is no longer on the computer's clipboard"));
    return;
  }
  bool wantsSum = member::boolean(message, "sum").value_or(false);
  std::optional<std::uint64_t> start;
  if (message.contains("from")) {
    auto offset = member::integer(message, "from");
    if (offset && *offset >= 0) start = static_cast<std::uint64_t>(*offset);
  }
  std::weak_ptr<Files> weak = weak_from_this();
  queue_->post([weak, id, wantsSum, start, from]() mutable {
    auto self = weak.lock();
    if (!self) return;
    self->onGet(id, wantsSum, start.value_or(0), std::move(from));
  });
}

void Files::onGet(const std::string& id, bool wantsSum, std::uint64_t from,
                  std::shared_ptr<FilePeer> peer) {
  if (!offered_ || offered_->id != id) {
    send(peer, ferr(id, "That file is no longer on the computer's clipboard"));
    return;
  }
  int handle = ::open(offered_->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (handle >= 0 && (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode))) closeHandle(handle);
  if (handle < 0) {
    send(peer, ferr(id, "The computer couldn't open it"));
    return;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxDownload) {
    ::close(handle);
    send(peer, ferr(id, "Files from the computer up to 512 MB for now"));
    return;
  }
  if (from > size) from = 0;

  Outgoing record;
  record.handle = handle;
  record.id = id;
  record.size = size;
  record.sent = record.acked = from;
  record.client = peer;
  record.device = peer->device();
  record.moved = clock_.monoNow();
  if (wantsSum) {
    // The sum covers the whole file, also when the stream starts later.
    record.digest = std::make_unique<Digest>();
    std::string buffer(kChunk, '\0');
    for (std::uint64_t done = 0; done < from;) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, from - done));
      ssize_t got = ::pread(handle, buffer.data(), want, static_cast<off_t>(done));
      if (got <= 0) {
        ::close(handle);
        send(peer, ferr(id, "The computer couldn't open it"));
        return;
      }
      record.digest->update(buffer.data(), static_cast<std::size_t>(got));
      done += static_cast<std::uint64_t>(got);
    }
  }
  if (::lseek(handle, static_cast<off_t>(from), SEEK_SET) < 0) {
    ::close(handle);
    send(peer, ferr(id, "The computer couldn't open it"));
    return;
  }
  std::string stream = newID(parts_.random);
  std::string text = idMessage("fstart", id) + R"(,"stream":)" + quote(stream) + R"(,"name":)" +
                     quote(offered_->name) + R"(,"size":)" + std::to_string(size);
  if (from > 0) text += R"(,"from":)" + std::to_string(from);
  outgoing_.emplace(stream, std::move(record));
  send(peer, text + "}");
  pump(stream);
}

void Files::pump(const std::string& stream) {
  auto found = outgoing_.find(stream);
  if (found == outgoing_.end()) return;
  Outgoing& record = found->second;
  if (!record.client || !record.client->connected()) {
    closeOutgoing(stream);
    return;
  }
  Bytes frame;
  while (record.sent < record.size && record.sent - record.acked < kWindow) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, record.size - record.sent));
    frame.assign(1 + kIdLength + want, '\0');
    frame[0] = kChunkMark;
    frame.replace(1, kIdLength, stream);
    ssize_t got;
    do {
      got = ::read(record.handle, frame.data() + 1 + kIdLength, want);
    } while (got < 0 && errno == EINTR);
    // A read error, or a file that shrank under us.
    if (got <= 0) {
      failOutgoing(stream, "The computer couldn't open it");
      return;
    }
    frame.resize(1 + kIdLength + static_cast<std::size_t>(got));
    if (record.digest) record.digest->update(frame.data() + 1 + kIdLength, frame.size() - 1 - kIdLength);
    record.sent += static_cast<std::uint64_t>(got);
    record.client->sendChunk(std::move(frame));
  }
  if (record.sent >= record.size && record.digest && !record.sumSent) {
    record.sumSent = true;
    send(record.client,
         idMessage("fsum", stream) + R"(,"sha256":")" + record.digest->hex() + "\"}");
  }
}

void Files::ack(const boost::json::object& message, std::shared_ptr<FilePeer> from) {
  std::string id = member::string(message, "id").value_or("");
  auto got = member::integer(message, "got");
  if (!cleanID(id) || !got || *got < 0) return;
  std::weak_ptr<Files> weak = weak_from_this();
  queue_->post([weak, id, got = static_cast<std::uint64_t>(*got), from] {
    if (auto self = weak.lock()) self->onAck(id, got, from);
  });
}

void Files::onAck(const std::string& stream, std::uint64_t got, std::shared_ptr<FilePeer> from) {
  auto found = outgoing_.find(stream);
  if (found == outgoing_.end() || found->second.device != from->device()) return;
  Outgoing& record = found->second;
  // Never past what was sent: acknowledging ahead would lift the window.
  record.acked = std::max(record.acked, std::min(got, record.sent));
  record.moved = clock_.monoNow();
  if (record.acked >= record.size) {
    closeOutgoing(stream);
    return;
  }
  pump(stream);
}

void Files::closeOutgoing(const std::string& stream) {
  auto found = outgoing_.find(stream);
  if (found == outgoing_.end()) return;
  closeHandle(found->second.handle);
  outgoing_.erase(found);
}

void Files::failOutgoing(const std::string& stream, const std::string& why) {
  auto found = outgoing_.find(stream);
  if (found == outgoing_.end()) return;
  auto client = found->second.client;
  std::string id = found->second.id;
  closeOutgoing(stream);
  send(client, ferr(id, why));
}

void Files::cancel(const boost::json::object& message, std::shared_ptr<FilePeer> from) {
  std::string id = member::string(message, "id").value_or("");
  if (!cleanID(id)) return;
  std::weak_ptr<Files> weak = weak_from_this();
  queue_->post([weak, id, from] {
    if (auto self = weak.lock()) self->onCancel(id, from);
  });
}

void Files::onCancel(const std::string& id, std::shared_ptr<FilePeer> from) {
  if (auto found = incoming_.find(id);
      found != incoming_.end() && found->second.device == from->device())
    drop(id);
  if (auto found = outgoing_.find(id);
      found != outgoing_.end() && found->second.device == from->device())
    closeOutgoing(id);
}

// ---- Stale transfers ----

void Files::scheduleSweep() {
  std::weak_ptr<Files> weak = weak_from_this();
  sweepTask_ = queue_->postDelayed(kSweepEvery, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->sweep();
    self->scheduleSweep();
  });
}

void Files::sweep() {
  const MonoTime now = clock_.monoNow();
  std::vector<std::string> stale;
  for (const auto& [id, record] : incoming_)
    if (now - record.moved >= kStaleAfter) stale.push_back(id);
  for (const auto& id : stale) drop(id);
  stale.clear();
  for (const auto& [stream, record] : outgoing_)
    if (now - record.moved >= kStaleAfter || !record.client || !record.client->connected())
      stale.push_back(stream);
  for (const auto& stream : stale) closeOutgoing(stream);
}

}  // namespace kestrova
