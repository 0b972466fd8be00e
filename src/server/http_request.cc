/*
 * Turns the header block of one HTTP request into the values the routes need, and builds the
 * strings used in answers and access checks. parseHttpRequest splits the block into lines, takes
 * method and target from the first and then picks values out of the header lines. The path and the
 * `k` item are filled in only when the target parses; the request is returned either way.
 * originAllowed works on the stored origin and host, compared in lower case. Nothing is kept
 * between calls.
 */
#include "server/http_request.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>
#include <vector>

#include "base/text.h"
#include "base/url_text.h"

namespace kestrova {
namespace {

// Characters a URL may carry as they are (RFC 3986 unreserved, reserved and
// the percent sign); anything else makes the target unparsable.
bool urlCharacter(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
  return allowed.find(c) != std::string_view::npos;
}

}  // namespace

std::string deviceKind(std::string_view ua) {
  // The first needle found wins, so the order matters: Android user agents also contain "Linux"
  // and must meet their own row first.
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"iPhone", "iPhone"},      {"iPad", "iPad"},       {"Android", "Android"},
      {"Windows", "Windows PC"}, {"CrOS", "Chromebook"}, {"Macintosh", "Mac"},
      {"Linux", "Linux PC"},
  };
  for (const auto& [needle, kind] : table) {
    if (ua.find(needle) != std::string_view::npos) return std::string(kind);
  }
  return "";
}

std::string HttpRequest::queryItem(std::string_view name) const {
  std::string_view t = target;
  auto q = t.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = t.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    std::string_view item = query.substr(0, query.find('&'));
    // The extra 1 skips the '&'; the last item has none, so the step is capped at what is left.
    query.remove_prefix(std::min(query.size(), item.size() + 1));
    std::string_view key = item.substr(0, item.find('='));
    auto decodedKey = percentDecoded(key);
    if (decodedKey && *decodedKey == name) {
      // No '=' in the item: a bare name gives an empty value, and the substr below would throw, as
      // it would start past the end.
      if (item.size() == key.size()) return "";
      return percentDecoded(item.substr(key.size() + 1)).value_or("");
    }
  }
  return "";
}

std::optional<HttpRequest> parseHttpRequest(std::string_view header) {
  std::vector<std::string_view> lines;
  while (!header.empty()) {
    auto end = header.find("\r\n");
    lines.push_back(header.substr(0, end));
    // A last line without CR LF is taken whole. The blank line that ends the block becomes an
    // empty entry that matches no header.
    header.remove_prefix(end == std::string_view::npos ? header.size() : end + 2);
  }
  if (lines.empty()) return std::nullopt;

  std::vector<std::string_view> words;
  std::string_view first = lines[0];
  while (!first.empty()) {
    auto sp = first.find(' ');
    std::string_view w = first.substr(0, sp);
    if (!w.empty()) words.push_back(w);
    first.remove_prefix(sp == std::string_view::npos ? first.size() : sp + 1);
  }
  if (words.size() < 2) return std::nullopt;

  HttpRequest r;
  r.method = words[0];
  r.target = words[1];

  bool parses = !r.target.empty();
  for (char c : r.target) parses = parses && urlCharacter(c);
  if (parses) {
    std::string_view t = r.target;
    std::string_view rawPath = t.substr(0, t.find_first_of("?#"));
    auto decoded = percentDecoded(rawPath);
    // For "/a%20b?k=x" the path becomes "/a b" and queryK "x". A target with a scheme in front
    // does not start with '/', so path stays "/" and queryK empty.
    if (decoded && (rawPath.empty() || rawPath.front() == '/')) {
      r.path = decoded->empty() ? "/" : *decoded;
      r.queryK = r.queryItem("k");
    }
  }

  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string low = lowerCase(line);
    if (startsWith(low, "host:")) {
      r.host = trimSpacesAndTabs(line.substr(5));
    } else if (startsWith(low, "sec-websocket-key:")) {
      r.webSocketKey = trimSpacesAndTabs(line.substr(18));
    } else if (startsWith(low, "upgrade:")) {
      if (low.find("websocket") != std::string::npos) r.upgrade = true;
    } else if (startsWith(low, "cookie:")) {
      auto at = line.find("velmorin=");
      if (at != std::string_view::npos) {
        // The 9 skips "velmorin="; "velmorin=abc; x=1" yields "abc".
        std::string_view rest = line.substr(at + 9);
        r.cookieToken = rest.substr(0, rest.find(';'));
      }
    } else if (startsWith(low, "user-agent:")) {
      r.kind = deviceKind(line);
    } else if (startsWith(low, "origin:")) {
      r.origin = trimSpacesAndTabs(line.substr(7));
    }
  }
  return r;
}

bool originAllowed(const HttpRequest& request, std::string_view relayOrigin) {
  if (!request.origin) return true;
  std::string origin = lowerCase(*request.origin);
  if (!relayOrigin.empty() && origin == lowerCase(relayOrigin)) return true;
  // The page's own origin names the host the request was sent to, whatever
  // the scheme (TLS may end before the request reaches this program).
  auto scheme = origin.find("://");
  // An origin without "://", such as "null", names no host and is refused; so is one when the
  // request gave no host.
  if (scheme == std::string::npos || request.host.empty()) return false;
  return origin.substr(scheme + 3) == lowerCase(request.host);
}

std::string percentEncodeQuery(std::string_view text) {
  static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/?";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      // High digit first: a space (0x20) becomes "%20". The percent sign is not in `allowed`, so
      // text that is already encoded gets encoded again.
      static constexpr char hex[] = "0123456789ABCDEF";
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string webSocketAccept(std::string_view key) {
  std::string input(key);
  input += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
  // Base64 of the 20-byte digest takes 4 * ((20 + 2) / 3) = 28 characters; the extra byte holds
  // the NUL that EVP_EncodeBlock writes but does not count in `n`.
  unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

}  // namespace kestrova
