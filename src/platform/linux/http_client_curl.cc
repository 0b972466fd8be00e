#include "platform/linux/http_client_curl.h"

#include <curl/curl.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

namespace kestrova {
namespace {

constexpr char kStopped[] = "the HTTP client stopped";

// One request from check to answer. It is kept behind a unique_ptr because curl holds raw pointers
// to the object, its body and its errorText, so its address must not change while it runs.
struct Transfer {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  Duration timeout{};
  std::shared_ptr<Sequence> reply;
  HttpClient::Done done;
  HttpOptions options;

  // Owned by the client's thread once the transfer is handed over.
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_slist* connectList = nullptr;
  std::string received;
  // Set by collect, so that end() can tell a refused body from other write errors.
  bool tooLarge = false;
  char errorText[CURL_ERROR_SIZE] = {};

  // The easy handle goes first because it still refers to both lists. It must already be out of
  // the multi handle.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
    curl_slist_free_all(connectList);
  }

  // Moves the callback out, so call it at most once per transfer.
  void finish(long status, std::string answer, std::optional<std::string> error) {
    reply->post([done = std::move(done), status, answer = std::move(answer),
                 error = std::move(error)]() mutable {
      done(status, std::move(answer), std::move(error));
    });
  }
};

std::string tooLargeText(std::size_t limit) {
  return "the answer is larger than " + std::to_string(limit) + " bytes";
}

// Keeps the body whole or not at all: past the limit the transfer ends with
// an error instead of handing on a cut body.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t->received.size() + n > t->options.maxBody) {
    if (t->options.truncateBody) {
      t->received.append(data, t->options.maxBody - t->received.size());
      return n;
    }
    t->tooLarge = true;
    return 0;
  }
  t->received.append(data, n);
  return n;
}

// begin() joins name and value into one C string: a line break would start another header, a NUL
// would cut it short, and a colon would end the name early.
bool headerIsSafe(const HttpHeader& h) {
  auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !h.name.empty() && h.name.find(':') == std::string::npos &&
         std::none_of(h.name.begin(), h.name.end(), bad) &&
         std::none_of(h.value.begin(), h.value.end(), bad);
}

bool sameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The URL as Boost.URL writes it, or why it cannot be requested.
std::variant<std::string, std::string> checkedURL(const std::string& text,
                                                  const std::vector<std::string>& schemes) {
  using Result = std::variant<std::string, std::string>;
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return Result(std::in_place_index<1>, "the URL is not absolute");
  bool allowed = std::any_of(schemes.begin(), schemes.end(),
                             [&](const std::string& s) { return sameText(s, parsed->scheme()); });
  if (!allowed) return Result(std::in_place_index<1>, "the URL's scheme is not allowed");
  if (!parsed->has_authority() || parsed->encoded_host().empty())
    return Result(std::in_place_index<1>, "the URL has no host");
  boost::urls::url clean(*parsed);
  clean.normalize_scheme();
  return Result(std::in_place_index<0>, std::string(clean.buffer()));
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

struct CurlHttpClient::Worker {
  explicit Worker(std::string ca) : caFile(std::move(ca)) {
    static std::once_flag once;
    // Curl's global setup serves the whole process, so further clients skip it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi = curl_multi_init();
    thread = std::thread([this] { run(); });
  }

  ~Worker() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    // The thread uses the multi handle until run() returns, so the cleanup has to wait for the
    // join.
    thread.join();
    curl_multi_cleanup(multi);
  }

  void hand(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex);
      waiting.push_back(std::move(t));
    }
    // Curl allows this call from another thread. A wakeup sent before the loop reaches its poll
    // makes that poll return at once, so a transfer queued in between is not delayed.
    curl_multi_wakeup(multi);
  }

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        // Swapping keeps the lock short: callers can queue more while begin() works.
        fresh.swap(waiting);
      }
      for (auto& t : fresh) begin(std::move(t));
      int active = 0;
      curl_multi_perform(multi, &active);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        // Both fields are read before end() removes the handle, which invalidates the message.
        if (message->msg == CURLMSG_DONE) end(message->easy_handle, message->data.result);
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Everything still open ends with an answer, so no caller waits forever.
    for (auto& [easy, t] : running) {
      curl_multi_remove_handle(multi, easy);
      t->finish(0, {}, kStopped);
    }
    running.clear();
    std::vector<std::unique_ptr<Transfer>> left;
    {
      std::lock_guard lock(mutex);
      left.swap(waiting);
    }
    for (auto& t : left) t->finish(0, {}, kStopped);
  }

  void begin(std::unique_ptr<Transfer> t) {
    CURL* e = t->easy = curl_easy_init();
    if (!e) return t->finish(0, {}, "the HTTP client could not start a request");
    std::string schemes = joined(t->options.schemes);
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, schemes.c_str());
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, schemes.c_str());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, t->options.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, t->options.maxRedirects);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // The client's thread must not receive SIGALRM from the resolver.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        e, CURLOPT_TIMEOUT_MS,
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(t->timeout).count()));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) {
      // Only these roots: the system's folder of roots would trust more.
      curl_easy_setopt(e, CURLOPT_CAINFO, caFile.c_str());
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    // A declared length over the limit ends the transfer before the body.
    if (!t->options.truncateBody) {
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->options.maxBody));
    }

    bool contentType = false;
    for (const auto& h : t->headers) {
      contentType = contentType || sameText(h.name, "Content-Type");
      t->headerList = curl_slist_append(t->headerList, (h.name + ": " + h.value).c_str());
    }
    // curl would add these on its own; push services and the download site
    // get exactly what the caller chose.
    t->headerList = curl_slist_append(t->headerList, "Expect:");
    if (!contentType) t->headerList = curl_slist_append(t->headerList, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
    for (const auto& entry : t->options.connectTo)
      t->connectList = curl_slist_append(t->connectList, entry.c_str());
    if (t->connectList) curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connectList);

    if (t->method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (t->method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (t->method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t->method.c_str());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
    }

    if (curl_multi_add_handle(multi, e) != CURLM_OK)
      return t->finish(0, {}, "the HTTP client could not start a request");
    running.emplace(e, std::move(t));
  }

  void end(CURL* easy, CURLcode result) {
    auto found = running.find(easy);
    if (found == running.end()) return;
    std::unique_ptr<Transfer> t = std::move(found->second);
    running.erase(found);
    curl_multi_remove_handle(multi, easy);
    if (result == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      long version = 0;
      curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
      if (t->options.requireHttp2 && version != CURL_HTTP_VERSION_2_0)
        return t->finish(0, {}, "the server did not answer over HTTP/2");
      return t->finish(status, std::move(t->received), std::nullopt);
    }
    if (t->tooLarge || result == CURLE_FILESIZE_EXCEEDED)
      return t->finish(0, {}, tooLargeText(t->options.maxBody));
    std::string error = t->errorText[0] ? t->errorText : curl_easy_strerror(result);
    t->finish(0, {}, std::move(error));
  }

  std::string caFile;
  CURLM* multi = nullptr;
  // Guards stopping and waiting, which callers and the client's thread share.
  std::mutex mutex;
  bool stopping = false;
  std::vector<std::unique_ptr<Transfer>> waiting;
  // The client's thread only.
  std::map<CURL*, std::unique_ptr<Transfer>> running;
  std::thread thread;
};

CurlHttpClient::CurlHttpClient(std::string caFile)
    : worker_(std::make_unique<Worker>(std::move(caFile))) {}

CurlHttpClient::~CurlHttpClient() = default;

void CurlHttpClient::request(std::string method, std::string url, std::vector<HttpHeader> headers,
                             std::string body, Duration timeout, std::shared_ptr<Sequence> reply,
                             Done done, HttpOptions options) {
  auto t = std::make_unique<Transfer>();
  t->method = std::move(method);
  t->headers = std::move(headers);
  t->body = std::move(body);
  t->timeout = timeout;
  t->reply = std::move(reply);
  t->done = std::move(done);
  t->options = std::move(options);
  auto checked = checkedURL(url, t->options.schemes);
  // Both alternatives are strings, so the index alone tells a reason (1) from a URL (0).
  if (checked.index() == 1) return t->finish(0, {}, std::get<1>(checked));
  t->url = std::get<0>(std::move(checked));
  for (const auto& h : t->headers)
    if (!headerIsSafe(h)) return t->finish(0, {}, "a request header holds a line break");
  worker_->hand(std::move(t));
}

}  // namespace kestrova
