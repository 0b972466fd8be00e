#include "notify/push.h"

#include "base/json_text.h"
#include "base/log.h"
#include "notify/apns_sender.h"
#include "notify/es256.h"
#include "notify/push_audience.h"
#include "notify/push_key.h"

namespace kestrova {
namespace {

constexpr char kTitle[] = "Kestrova";
constexpr char kDefaultText[] = "Someone wants to use your computer.";
constexpr long kValidFor = 43200;  // seconds
// Only the status decides; a long body is read and dropped past this.
constexpr std::size_t kKeptBody = 64 * 1024;

// A push service's error text could echo the request's URL, which is a
// capability: whoever has it can push to that browser.
std::string withoutEndpoint(std::string text, const std::string& endpoint) {
  const std::string instead = "the endpoint";
  for (auto at = text.find(endpoint); at != std::string::npos;
       at = text.find(endpoint, at + instead.size())) {
    text.replace(at, endpoint.size(), instead);
  }
  return text;
}

}  // namespace

Push::Push(std::shared_ptr<PushKey> key, std::shared_ptr<HttpClient> http, DropPush dropPush,
           ApnsSender* apns, const Clock& clock, std::shared_ptr<Sequence> reply, Settings settings)
    : key_(std::move(key)),
      http_(std::move(http)),
      dropPush_(std::move(dropPush)),
      apns_(apns),
      clock_(clock),
      reply_(std::move(reply)),
      settings_(std::move(settings)) {}

void Push::notify(const std::vector<PushSubscription>& targets, const std::string& id,
                  const std::string& name, bool renew) {
  const std::string computer =
      settings_.computerName.empty() ? "your computer" : settings_.computerName;
  std::string text;
  if (name.empty()) {
    text = "Someone wants to use " + computer + ".";
  } else if (renew) {
    text = "\u201C" + name + "\u201D wants to keep using " + computer + " today.";
  } else {
    text = "\u201C" + name + "\u201D wants to use " + computer + ".";
  }
  for (const auto& target : targets) send(target, id, text);
}

void Push::send(const PushSubscription& target, const std::string& id, const std::string& text) {
  const std::string& endpoint = target.endpoint;
  if (endpoint.rfind("apns:", 0) == 0) {
    if (apns_) apns_->send(endpoint.substr(5), kTitle, text.empty() ? kDefaultText : text, id);
    return;
  }
  const auto audience = pushAudience(endpoint);
  if (!audience) return;
  const auto token = jwt(*audience);
  if (!token) return;

  std::vector<HttpHeader> headers = {
      {"Authorization", "vapid t=" + *token + ", k=" + key_->publicKey()},
      {"TTL", "120"},
      {"Urgency", "high"},
      {"Content-Length", "0"},
  };
  HttpOptions options = settings_.http;
  options.schemes = {"https"};
  options.maxRedirects = 0;
  options.maxBody = kKeptBody;
  options.truncateBody = true;
  http_->request(
      "POST", endpoint, std::move(headers), {}, settings_.timeout, reply_,
      [drop = dropPush_, endpoint](long status, std::string, std::optional<std::string> error) {
        if (error) {
          logSystem("Kestrova push failed: " + withoutEndpoint(*error, endpoint));
        } else if (status == 404 || status == 410) {
          // The subscription is gone for good.
          if (drop) drop(endpoint);
        } else if (status >= 300) {
          logSystem("Kestrova push answered " + std::to_string(status));
        }
      },
      std::move(options));
}

std::optional<std::string> Push::jwt(const std::string& audience) const {
  const auto now = std::chrono::floor<std::chrono::seconds>(clock_.wallNow().time_since_epoch());
  const std::string claims = "{\"aud\":" + quote(audience) +
                             ",\"exp\":" + std::to_string(now.count() + kValidFor) +
                             ",\"sub\":" + quote("mailto:" + settings_.contact) + "}";
  return es256Token(key_->key(), R"({"typ":"JWT","alg":"ES256"})", claims);
}

}  // namespace kestrova
