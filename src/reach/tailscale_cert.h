#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "reach/tailscale_name.h"
#include "reach/tool_runner.h"
#include "server/transport.h"

namespace kestrova {

// The certificate for this computer's MagicDNS name, from the Tailscale
// tool. cert.pem and key.pem live in <support folder>/tls (mode 0700, the
// key 0600), are written by the tool on every call and read straight into
// the TLS identity; nothing else is written and no password exists.
//
// `runner` must outlive this object. Blocking: use it off the main sequence.
class TailscaleCert {
 public:
  static constexpr std::uint16_t port = 9249;

  TailscaleCert(ToolRunner& runner, const std::string& supportFolder,
                std::string tool = std::string(kTailscaleTool));

  const std::string& dir() const { return dir_; }

  // Asks the tool for the certificate of `host` (at most 45 s) and loads
  // it: none when `host` is not a valid DNS name, the tool fails or runs
  // too long, either file is missing or larger than 1 MiB, or the pair does
  // not load (the chain does not parse, the key is not the leaf's or is
  // encrypted); that last case writes "Kestrova could not load the HTTPS
  // certificate: <OpenSSL error code>" to the system log. Any thread, one
  // call at a time (the files are shared).
  std::optional<TlsIdentity> identity(const std::string& host);

 private:
  ToolRunner& runner_;
  std::string tool_;
  std::string dir_;
};

}  // namespace kestrova
