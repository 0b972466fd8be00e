// The download site's version.json as any bytes: the parser answers with a
// manifest or a reason and never fails loudly; what it accepts keeps its
// promises; version order never holds both ways.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "app/update_manifest.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto parsed = parseUpdateManifest(200, body);
  if (auto* manifest = std::get_if<UpdateManifest>(&parsed)) {
    if (manifest->url.rfind("https://", 0) != 0) std::abort();
    if (manifest->version.size() > 64 * 4) std::abort();
    if (versionIsNewer(manifest->version, manifest->version)) std::abort();
  } else if (std::get<ManifestProblem>(parsed).reason.empty()) {
    std::abort();
  }

  // The bytes themselves as versions, split at the first line break.
  std::size_t cut = body.find('\n');
  std::string_view a = body.substr(0, cut);
  std::string_view b = cut == std::string_view::npos ? std::string_view() : body.substr(cut + 1);
  if (versionIsNewer(a, b) && versionIsNewer(b, a)) std::abort();
  return 0;
}
