#include "relay/hub.h"

#include <algorithm>

#include "reach/relay_frame.h"
#include "relay/answers.h"

namespace kestrova::relay {
namespace {

constexpr std::string_view kSwitching = "HTTP/1.1 101";

}  // namespace

bool Hub::attach(const std::string& id, ComputerLink* link) {
  bool replaced = false;
  auto old = byId_.find(id);
  if (old != byId_.end()) {
    ComputerLink* oldLink = old->second;
    detach(oldLink);
    oldLink->close();
    replaced = true;
  }
  computers_[link].id = id;
  byId_[id] = link;
  return replaced;
}

// A stream whose computer sent nothing yet gets the relay's 502; one that
// had begun its answer is closed after what was queued.
void Hub::endStreams(Computer& computer) {
  for (auto& [number, stream] : computer.streams) {
    phones_.erase(stream.phone);
    if (!stream.answered) stream.phone->write(answer(Answer::NoAnswer));
    stream.phone->finish();
  }
  computer.streams.clear();
}

void Hub::detach(ComputerLink* link) {
  auto it = computers_.find(link);
  if (it == computers_.end()) return;
  endStreams(it->second);
  byId_.erase(it->second.id);
  computers_.erase(it);
}

// The phone side ends: the computer hears one close, the phone is closed.
void Hub::endStream(ComputerLink* link, Computer& computer, std::uint32_t number) {
  auto it = computer.streams.find(number);
  if (it == computer.streams.end()) return;
  PhoneLink* phone = it->second.phone;
  computer.streams.erase(it);
  phones_.erase(phone);
  link->send(buildRelayFrame(RelayFrameType::Close, number, {}));
  phone->cut();
}

void Hub::fromComputer(ComputerLink* link, std::string_view message) {
  auto c = computers_.find(link);
  if (c == computers_.end()) return;
  auto frame = parseRelayFrame(message);
  if (!frame) return;
  Computer& computer = c->second;
  auto s = computer.streams.find(frame->stream);
  if (s == computer.streams.end()) return;
  Stream& stream = s->second;
  if (frame->type == static_cast<std::uint8_t>(RelayFrameType::Data)) {
    if (frame->payload.empty()) return;
    stream.answered = true;
    if (stream.upgradeAsked && stream.answerStart.size() < kSwitching.size()) {
      std::size_t take = std::min(kSwitching.size() - stream.answerStart.size(), frame->payload.size());
      stream.answerStart.append(frame->payload.substr(0, take));
      if (stream.answerStart.size() == kSwitching.size()) stream.upgraded = stream.answerStart == kSwitching;
    }
    stream.phone->write(Bytes(frame->payload));
    if (stream.phone->queued() > kPhoneBacklog) endStream(link, computer, frame->stream);
  } else if (frame->type == static_cast<std::uint8_t>(RelayFrameType::Close)) {
    PhoneLink* phone = stream.phone;
    if (!stream.answered) phone->write(answer(Answer::NoAnswer));
    computer.streams.erase(s);
    phones_.erase(phone);
    phone->finish();
  }
}

void Hub::checkPause(ComputerLink* link, Computer& computer) {
  bool pause = computer.paused ? link->queued() >= kResumeBelow : link->queued() > kPauseAbove;
  if (pause == computer.paused) return;
  computer.paused = pause;
  for (auto& [number, stream] : computer.streams) stream.phone->setReading(!pause);
}

void Hub::computerDrained(ComputerLink* link) {
  auto c = computers_.find(link);
  if (c != computers_.end()) checkPause(link, c->second);
}

void Hub::sendData(ComputerLink* link, Computer& computer, std::uint32_t stream, std::string_view bytes) {
  while (!bytes.empty()) {
    std::string_view piece = bytes.substr(0, kChunk);
    link->send(buildRelayFrame(RelayFrameType::Data, stream, piece));
    bytes.remove_prefix(piece.size());
  }
  checkPause(link, computer);
}

Hub::Open Hub::open(const std::string& id, PhoneLink* phone, std::string_view address, std::string_view head,
                    std::uint64_t bodyLength, bool upgrade) {
  auto byId = byId_.find(id);
  if (byId == byId_.end()) return Open::NotConnected;
  ComputerLink* link = byId->second;
  Computer& computer = computers_[link];
  // Numbers are never reused on a connection; the last one ends it.
  if (computer.streams.size() >= kMaxStreams || computer.nextStream == 0) return Open::TooManyStreams;
  std::uint32_t number = computer.nextStream++;
  Stream& stream = computer.streams[number];
  stream.phone = phone;
  stream.upgradeAsked = upgrade;
  stream.bodyLeft = bodyLength;
  phones_[phone] = Where{link, number};
  link->send(buildRelayFrame(RelayFrameType::Open, number, address));
  phone->setReading(!computer.paused);
  sendData(link, computer, number, head);
  return Open::Opened;
}

void Hub::fromPhone(PhoneLink* phone, std::string_view bytes) {
  auto where = phones_.find(phone);
  if (where == phones_.end() || bytes.empty()) return;
  ComputerLink* link = where->second.link;
  std::uint32_t number = where->second.stream;
  Computer& computer = computers_[link];
  Stream& stream = computer.streams[number];
  if (stream.upgraded) {
    sendData(link, computer, number, bytes);
    return;
  }
  // One request per connection: its body, and nothing after it.
  std::size_t body = static_cast<std::size_t>(std::min<std::uint64_t>(stream.bodyLeft, bytes.size()));
  stream.bodyLeft -= body;
  if (body > 0) sendData(link, computer, number, bytes.substr(0, body));
  if (body < bytes.size()) endStream(link, computer, number);
}

void Hub::phoneGone(PhoneLink* phone) {
  auto where = phones_.find(phone);
  if (where == phones_.end()) return;
  ComputerLink* link = where->second.link;
  std::uint32_t number = where->second.stream;
  phones_.erase(where);
  computers_[link].streams.erase(number);
  link->send(buildRelayFrame(RelayFrameType::Close, number, {}));
}

}  // namespace kestrova::relay
