/*
 * Fetches HTTP and HTTPS resources with libcurl, checks addresses, and masks credentials in URLs
 * for log lines. HttpGet first validates the address with IsHttpUrl. It then runs one easy handle
 * inside a multi handle so the loop can look at the cancel check every kPollMs between transfer
 * steps. The body is collected by WriteBody into a Sink capped at maxBodyBytes. The curl result,
 * the sink's over flag and the cancel outcome are then mapped to one HttpFetchStatus. InitCurlOnce
 * keeps libcurl's global setup to a single call per process.
 */
#include "platform/http_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "platform/log.h"

namespace dvr {

namespace {

// How often a running request looks at its cancel check.
constexpr int kPollMs = 10;
constexpr size_t kMaxUrlLength = 4096;

void InitCurlOnce() {
  static std::once_flag once;
  // call_once makes concurrent first calls run the global setup only once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::vector<uint8_t>* body;
  size_t cap;
  bool over = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // The room left is cap minus the body size, clamped at 0 so it cannot wrap. For example, with a
  // cap of 1000, a body of 900 and a chunk of 200, the room is 100, so over is set. Returning 0
  // makes curl abort the transfer.
  if (n > sink->cap - std::min(sink->cap, sink->body->size())) {
    sink->over = true;
    return 0;  // ends the transfer with a write error
  }
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool SensitiveName(std::string_view name) {
  // Matches these words anywhere in the name, ignoring case, so "apiKey" or "Authorization"
  // counts.
  static const char* const kWords[] = {"pass", "pwd", "secret", "token", "key", "auth", "sig", "cred"};
  const std::string lower = Lower(name);
  for (const char* w : kWords)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

bool IsHttpUrl(std::string_view url) {
  if (url.empty() || url.size() > kMaxUrlLength) return false;
  // Spaces, control characters and DEL are rejected before the URL parser sees the text.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  InitCurlOnce();
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return false;
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = false;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    const std::string s = Lower(scheme);
    // The scheme is compared without regard to case, and an empty host is refused.
    ok = (s == "http" || s == "https") && host[0] != '\0';
  }
  curl_free(scheme);
  curl_free(host);
  return ok;
}

std::string MaskUrlCredentials(std::string_view url) {
  std::string s(url);
  const size_t schemeEnd = s.find("://");
  // Without "://", the authority is taken to start at the very beginning.
  const size_t authStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  size_t authEnd = s.find_first_of("/?#", authStart);
  if (authEnd == std::string::npos) authEnd = s.size();
  // The user part ends at the last '@' of the authority (a password may itself hold '@').
  size_t at = std::string::npos;
  for (size_t i = authStart; i < authEnd; ++i)
    if (s[i] == '@') at = i;
  if (at != std::string::npos) {
    const size_t colon = s.find(':', authStart);
    if (colon != std::string::npos && colon < at) {
      s = s.substr(0, colon + 1) + "***" + s.substr(at);
      // Moves authEnd to its place in the shortened string: past the colon and "***", plus the
      // text from '@' to the old end.
      authEnd = colon + 1 + 3 + (authEnd - at);
    }
  }
  const size_t query = s.find('?', authEnd);
  if (query != std::string::npos) {
    size_t end = s.find('#', query);
    if (end == std::string::npos) end = s.size();
    std::string out = s.substr(0, query + 1);
    size_t p = query + 1;
    // The <= lets the last parameter before end be handled. For example, "?a=1&token=x#f" becomes
    // "?a=1&token=***#f".
    while (p <= end) {
      size_t q = s.find_first_of("&;", p);
      if (q == std::string::npos || q > end) q = end;
      const std::string_view param(s.data() + p, q - p);
      const size_t eq = param.find('=');
      if (eq != std::string_view::npos && SensitiveName(param.substr(0, eq))) {
        out.append(param.substr(0, eq + 1));
        out.append("***");
      } else {
        out.append(param);
      }
      // The '&' or ';' separators are copied back unchanged.
      if (q < end) out.push_back(s[q]);
      p = q + 1;
    }
    out.append(s.substr(end));
    s = std::move(out);
  }
  return EscapeControl(s);
}

const char* HttpFetchStatusText(HttpFetchStatus status) {
  switch (status) {
    case HttpFetchStatus::kOk: return "ok";
    case HttpFetchStatus::kBadAddress: return "not an http or https address";
    case HttpFetchStatus::kCancelled: return "cancelled";
    case HttpFetchStatus::kTimeout: return "no answer in time";
    case HttpFetchStatus::kTooLarge: return "answer too large";
    case HttpFetchStatus::kHttpError: return "refused by the server";
    case HttpFetchStatus::kFailed: return "no connection";
  }
  // Covers values outside the enumerators.
  return "failed";
}

HttpFetchResult HttpGet(std::string_view url, const HttpFetchLimits& limits, const HttpCancelCheck& cancelled) {
  HttpFetchResult result;
  if (!IsHttpUrl(url)) {
    result.status = HttpFetchStatus::kBadAddress;
    return result;
  }
  // A request already cancelled never opens a connection.
  if (cancelled && cancelled()) {
    result.status = HttpFetchStatus::kCancelled;
    return result;
  }
  InitCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    result.error = "out of memory";
    return result;
  }
  const std::string text(url);
  Sink sink{&result.body, limits.maxBodyBytes};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, text.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  // Redirects are not followed; a 3xx answer is itself the result.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, as needed when requests run on several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  // Statuses of 400 and above end as CURLE_HTTP_RETURNED_ERROR, which maps to kHttpError.
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  // Limits of 0 or less become 1 ms, since 0 would mean curl's own default.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, limits.connectTimeoutMs));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, limits.totalTimeoutMs));
  // Lets curl refuse a body whose announced length is already over the limit, before any of it
  // arrives.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "DVR");
  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    result.error = "request not started";
    return result;
  }

  bool stopped = false;
  bool broken = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      broken = true;
      break;
    }
    if (running == 0) break;
    // The cancel check runs between steps, so a cancel takes effect within about kPollMs after the
    // current step.
    if (cancelled && cancelled()) {
      stopped = true;
      break;
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
      broken = true;
      break;
    }
  }

  CURLcode code = CURLE_OK;
  bool done = false;
  if (!stopped && !broken) {
    int left = 0;
    // Reads every queued message; only the one for this handle's completion sets code.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        code = msg->data.result;
        done = true;
      }
    }
  }
  // The response code is read even after a failure, so callers can see the server's status.
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.httpCode);
  // The handle is removed from the multi handle before both are cleaned up.
  curl_multi_remove_handle(multi.get(), e);

  if (stopped) {
    result.status = HttpFetchStatus::kCancelled;
  } else if (broken || !done) {
    result.status = HttpFetchStatus::kFailed;
    result.error = "transfer broken";
  } else if (code == CURLE_OK) {
    result.status = HttpFetchStatus::kOk;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    result.status = HttpFetchStatus::kTimeout;
  } else if (sink.over || code == CURLE_FILESIZE_EXCEEDED) {
    result.status = HttpFetchStatus::kTooLarge;
  } else if (code == CURLE_HTTP_RETURNED_ERROR) {
    result.status = HttpFetchStatus::kHttpError;
  } else if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
    result.status = HttpFetchStatus::kBadAddress;
  } else {
    result.status = HttpFetchStatus::kFailed;
  }
  if (code != CURLE_OK) result.error = curl_easy_strerror(code);
  // Callers never get a partial body with a failure status.
  if (result.status != HttpFetchStatus::kOk) result.body.clear();
  return result;
}

}  // namespace dvr
