#include "reach/tailscale_cert.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "reach/dns_name.h"
#include "reach/tls_files.h"

namespace kestrova {

TailscaleCert::TailscaleCert(ToolRunner& runner, const std::string& supportFolder, std::string tool)
    : runner_(runner), tool_(std::move(tool)), dir_(supportFolder + "/tls") {}

std::optional<TlsIdentity> TailscaleCert::identity(const std::string& host) {
  // The host becomes the tool's last argument: nothing that could read as
  // an option or a path.
  if (!validDnsName(host)) return std::nullopt;
  std::error_code ignored;
  std::filesystem::create_directories(dir_, ignored);
  chmod(dir_.c_str(), 0700);

  const std::string certPath = dir_ + "/cert.pem";
  const std::string keyPath = dir_ + "/key.pem";
  // Files of an earlier run must not pass for this run's.
  std::filesystem::remove(certPath, ignored);
  std::filesystem::remove(keyPath, ignored);
  ToolResult result =
      runner_.run(tool_, {"cert", "--cert-file", certPath, "--key-file", keyPath, host},
                  std::chrono::seconds(45), false);
  if (!result.succeeded()) return std::nullopt;
  if (!std::filesystem::exists(certPath, ignored) || !std::filesystem::exists(keyPath, ignored)) {
    return std::nullopt;
  }
  chmod(keyPath.c_str(), 0600);

  std::optional<std::string> chain = readTlsFile(certPath);
  std::optional<std::string> key = readTlsFile(keyPath);
  if (!chain || !key) return std::nullopt;
  TlsFilesCheck check = checkTlsFiles(*chain, *key);
  if (!check.ok()) {
    logSystem("Kestrova could not load the HTTPS certificate: " + std::to_string(check.error));
    return std::nullopt;
  }
  return TlsIdentity{std::move(*chain), std::move(*key)};
}

}  // namespace kestrova
