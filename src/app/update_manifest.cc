#include "app/update_manifest.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <vector>

#include "base/json_members.h"
#include "base/utf8.h"

namespace kestrova {
namespace {

constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxVersion = 64;
constexpr std::size_t kMaxURL = 2048;

// C0, DEL and C1: none belongs in a version that is shown to the user.
bool hasControl(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    Utf8Step step = utf8At(text, at);
    char32_t c = step.codePoint;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    at += step.size;
  }
  return false;
}

// A piece's value as digits without leading zeros ("" is 0). Kept as text
// so that a piece too long for any integer type still compares by value.
std::vector<std::string_view> versionPieces(std::string_view version) {
  std::vector<std::string_view> out;
  while (!version.empty()) {
    std::size_t dot = version.find('.');
    std::string_view piece = version.substr(0, dot);
    version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
    if (piece.empty()) continue;
    bool digits =
        std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) piece = {};
    while (!piece.empty() && piece.front() == '0') piece.remove_prefix(1);
    out.push_back(piece);
  }
  return out;
}

int compareValue(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

bool versionIsNewer(std::string_view a, std::string_view b) {
  auto left = versionPieces(a);
  auto right = versionPieces(b);
  std::size_t n = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view x = i < left.size() ? left[i] : std::string_view();
    std::string_view y = i < right.size() ? right[i] : std::string_view();
    int order = compareValue(x, y);
    if (order != 0) return order > 0;
  }
  return false;
}

std::variant<UpdateManifest, ManifestProblem> parseUpdateManifest(long status,
                                                                  std::string_view body) {
  // An error page may carry JSON too; only the real answer counts.
  if (status != 200) return ManifestProblem{"the server answered " + std::to_string(status)};

  // The HTTP client refuses larger bodies too; this keeps the parser bounded
  // whoever feeds it.
  if (body.size() > kMaxBody) return ManifestProblem{"the answer is larger than 65536 bytes"};

  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(body, ec);
  if (ec) return ManifestProblem{"the answer is not JSON"};
  if (!value.is_object()) return ManifestProblem{"the answer is not a JSON object"};
  const auto& object = value.get_object();

  auto version = member::string(object, "version");
  if (!version) return ManifestProblem{"the answer has no \"version\" text"};
  auto url = member::string(object, "url");
  if (!url) return ManifestProblem{"the answer has no \"url\" text"};

  // The parser has checked the UTF-8, so code points are characters here.
  if (codePointCount(*version) > kMaxVersion)
    return ManifestProblem{"the version is longer than 64 characters"};
  if (hasControl(*version)) return ManifestProblem{"the version holds control characters"};
  if (codePointCount(*url) > kMaxURL)
    return ManifestProblem{"the download link is longer than 2048 characters"};

  auto parsed = boost::urls::parse_absolute_uri(*url);
  if (!parsed) return ManifestProblem{"the download link is not an absolute URL"};
  if (parsed->scheme_id() != boost::urls::scheme::https)
    return ManifestProblem{"the download link is not https"};
  if (!parsed->has_authority() || parsed->encoded_host().empty())
    return ManifestProblem{"the download link has no host"};

  boost::urls::url clean(*parsed);
  clean.normalize_scheme();
  return UpdateManifest{std::move(*version), std::string(clean.buffer())};
}

}  // namespace kestrova
