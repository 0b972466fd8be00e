#include "notify/apns.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <chrono>
#include <climits>
#include <string>
#include <utility>

#include "base/json_members.h"
#include "base/json_text.h"
#include "base/log.h"
#include "base/secret_file.h"
#include "base/utf8.h"
#include "notify/es256.h"

namespace kestrova {
namespace {

constexpr auto kTokenReuse = std::chrono::seconds(2400);
constexpr std::size_t kMaxAnswer = 64 * 1024;
constexpr std::size_t kMaxLoggedBody = 512;

// OpenSSL's default asks on the terminal, which would hang a program that
// has nobody there; a key that needs a password is a key we cannot use.
int refusePassword(char*, int, int, void*) { return -1; }

// C0 controls, DEL and C1 controls (U+0080 to U+009F, C2 80 to C2 9F in
// UTF-8): none belongs in a header value, a path or a file name.
bool hasControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      return true;
    }
  }
  return false;
}

// A name inside the signing folder, never a way out of it.
bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool isHex(std::string_view token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

EVP_PKEY* readP256Key(const std::string& pem) {
  if (pem.empty() || pem.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  // PKCS#8 ("PRIVATE KEY", the form Apple hands out) and SEC1 ("EC PRIVATE
  // KEY") both read here.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, refusePassword, nullptr);
  BIO_free(bio);
  if (key && !isP256Key(key)) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  // A refused key leaves its reasons queued; they are not this thread's
  // next caller's business.
  ERR_clear_error();
  return key;
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// `text` cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view cutAtCodePoint(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t n = limit;
  while (n > 0 && isContinuation(text[n])) --n;
  return text.substr(0, n);
}

// Whether an answer body is text. A body the client cut at its limit may
// end inside a sequence: that cut is the client's, not the server's.
bool isText(std::string_view body) {
  if (body.size() >= kMaxAnswer) {
    std::size_t lead = body.size() - 1;
    for (int i = 0; i < 3 && lead > 0 && isContinuation(body[lead]); ++i) --lead;
    const auto first = static_cast<unsigned char>(body[lead]);
    if (first >= 0xc2 && first <= 0xf4 && !utf8At(body, lead).valid) body = body.substr(0, lead);
  }
  return isValidUtf8(body);
}

// One send's walk over the hosts; each step is made from the previous
// answer's completion. The client holds the completion, so the walk holds
// the client weakly: once it is gone the program is stopping.
struct Chain {
  std::weak_ptr<HttpClient> http;
  std::shared_ptr<Sequence> reply;
  std::vector<std::string> hosts;
  std::string token;
  std::string payload;
  std::vector<HttpHeader> headers;
  Duration timeout{};
  HttpOptions options;
};

void ask(std::shared_ptr<const Chain> chain, std::size_t index) {
  auto http = chain->http.lock();
  if (!http || index >= chain->hosts.size()) return;
  const Chain& c = *chain;
  http->request(
      "POST", "https://" + c.hosts[index] + "/3/device/" + c.token, c.headers, c.payload, c.timeout,
      c.reply,
      [chain, index](long status, std::string body, std::optional<std::string> error) {
        if (!error) {
          if (status >= 300 && !body.empty() && isText(body)) {
            logSystem("Kestrova APNs " + chain->hosts[index] + " answered " +
                      std::to_string(status) + ": " +
                      std::string(cutAtCodePoint(body, kMaxLoggedBody)));
          }
          // Delivered, or the token is no longer valid: another host would
          // say the same.
          if (status == 200 || status == 410) return;
        }
        ask(chain, index + 1);
      },
      c.options);
}

}  // namespace

APNs::APNs(std::string supportFolder, std::shared_ptr<HttpClient> http, const Clock& clock,
           std::shared_ptr<Sequence> reply, Settings settings)
    : supportFolder_(std::move(supportFolder)),
      http_(std::move(http)),
      clock_(clock),
      reply_(std::move(reply)),
      settings_(std::move(settings)) {
  if (!settings_.sign) settings_.sign = es256Token;
}

APNs::~APNs() = default;

std::vector<std::string> APNs::buildHosts() { return parseHosts(KESTROVA_APNS_HOSTS); }

std::vector<std::string> APNs::parseHosts(std::string_view text) {
  std::vector<std::string> hosts;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(';'), text.size());
    std::string_view host = text.substr(0, end);
    while (!host.empty() && host.front() == ' ') host.remove_prefix(1);
    while (!host.empty() && host.back() == ' ') host.remove_suffix(1);
    if (!host.empty()) hosts.emplace_back(host);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return hosts;
}

bool APNs::load() {
  std::call_once(loadOnce_, [this] {
    const std::string folder = supportFolder_ + "/signing/";
    ReadResult file = readWholeFile(folder + "apns.json");
    if (file.status != ReadResult::Status::Read) return;
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(file.content, ec);
    if (ec || !parsed.is_object()) return;
    const auto& o = parsed.get_object();
    auto keyId = member::string(o, "keyId");
    auto teamId = member::string(o, "teamId");
    auto keyFile = member::string(o, "keyFile");
    auto topic = member::string(o, "topic");
    if (!keyId || !teamId || !keyFile || !topic) return;
    // These go into request headers and a file path.
    for (const std::string* s : {&*keyId, &*teamId, &*keyFile, &*topic}) {
      if (hasControl(*s)) return;
    }
    if (!isPlainFileName(*keyFile)) return;
    ReadResult pem = readWholeFile(folder + *keyFile);
    if (pem.status != ReadResult::Status::Read) return;
    EVP_PKEY* key = readP256Key(pem.content);
    if (!key) return;
    key_.reset(key);
    config_ = Config{std::move(*keyId), std::move(*teamId), std::move(*keyFile), std::move(*topic)};
  });
  return config_.has_value();
}

bool APNs::configured() { return load(); }

std::optional<std::string> APNs::bearer() {
  if (!load()) return std::nullopt;
  std::lock_guard lock(tokenMutex_);
  const MonoTime now = clock_.monoNow();
  if (jwtAt_ && now - *jwtAt_ < kTokenReuse) return jwt_;
  const auto iat = std::chrono::floor<std::chrono::seconds>(clock_.wallNow().time_since_epoch());
  const std::string header = R"({"alg":"ES256","kid":)" + quote(config_->keyId) + "}";
  const std::string claims =
      R"({"iss":)" + quote(config_->teamId) + R"(,"iat":)" + std::to_string(iat.count()) + "}";
  auto token = settings_.sign(key_.get(), header, claims);
  if (!token) return std::nullopt;
  jwt_ = std::move(*token);
  jwtAt_ = now;
  return jwt_;
}

void APNs::send(const std::string& token, const std::string& title, const std::string& body,
                const std::string& id) {
  if (!load()) return;
  // A hand-edited devices.json could put a path or a header break here.
  if (!isHex(token)) return;
  auto provider = bearer();
  if (!provider) return;

  const std::string link = settings_.link ? settings_.link() : std::string();
  std::string payload = R"({"aps":{"alert":{"title":)" + quote(title) + R"(,"body":)" +
                        quote(body) +
                        R"(},"sound":"default","interruption-level":"time-sensitive")";
  if (!id.empty()) payload += R"(,"category":"PAIR")";
  payload += R"(},"mac":)" + quote(link) + R"(,"req":)" + quote(id) + "}";

  auto chain = std::make_shared<Chain>();
  chain->http = http_;
  chain->reply = reply_;
  chain->hosts = settings_.hosts;
  chain->token = token;
  chain->payload = std::move(payload);
  chain->headers = {{"authorization", "bearer " + *provider},
                    {"apns-topic", config_->topic},
                    {"apns-push-type", "alert"},
                    {"apns-priority", "10"}};
  chain->timeout = settings_.timeout;
  chain->options = settings_.http;
  chain->options.requireHttp2 = true;
  chain->options.truncateBody = true;
  chain->options.maxBody = kMaxAnswer;
  ask(std::move(chain), 0);
}

}  // namespace kestrova
