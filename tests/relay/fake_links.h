#pragma once

#include <string>
#include <vector>

#include "relay/hub.h"

namespace kestrova::relay::test {

// Links that take everything at once and keep it; `backlog` stands for
// bytes the network has not taken yet.
struct FakeComputer final : ComputerLink {
  void send(Bytes message) override { messages.push_back(std::move(message)); }
  std::size_t queued() const override { return backlog; }
  void close() override { closed = true; }

  std::vector<Bytes> messages;
  std::size_t backlog = 0;
  bool closed = false;
};

struct FakePhone final : PhoneLink {
  void write(Bytes bytes) override { written += bytes; }
  std::size_t queued() const override { return backlog; }
  void finish() override { finished = true; }
  void cut() override { wasCut = true; }
  void setReading(bool on) override { reading = on; }

  Bytes written;
  std::size_t backlog = 0;
  bool finished = false;
  bool wasCut = false;
  bool reading = false;
};

}  // namespace kestrova::relay::test
