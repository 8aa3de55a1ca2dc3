// One HTTP GET for the snapshot cameras, on libcurl: only http and https, connect and total
// time-outs, a cap on the body, and a cancel check polled while the request is under way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dvr {

struct HttpFetchLimits {
  long connectTimeoutMs = 3000;
  long totalTimeoutMs = 10000;
  size_t maxBodyBytes = 16u << 20;
};

enum class HttpFetchStatus {
  kOk,          // an answer below 400 with its whole body
  kBadAddress,  // not an http or https address with a host
  kCancelled,   // the cancel check said so
  kTimeout,     // no connection or no whole answer in time
  kTooLarge,    // the body would pass the cap
  kHttpError,   // the server answered 400 or above
  kFailed,      // anything else (refused, unknown host, broken transfer)
};

struct HttpFetchResult {
  HttpFetchStatus status = HttpFetchStatus::kFailed;
  long httpCode = 0;
  std::string error;  // the library's reason; holds no part of the address
  std::vector<uint8_t> body;
};

// Checked every few milliseconds while the request runs; true ends it.
using HttpCancelCheck = std::function<bool()>;

HttpFetchResult HttpGet(std::string_view url, const HttpFetchLimits& limits, const HttpCancelCheck& cancelled = {});

// An absolute http or https address with a host, and nothing that is not a URL character.
bool IsHttpUrl(std::string_view url);

// The address as it may be logged: the password of the user part and the values of query
// parameters that name a password, key or token become "***"; control characters escaped.
std::string MaskUrlCredentials(std::string_view url);

// Text of a status for log lines.
const char* HttpFetchStatusText(HttpFetchStatus status);

}  // namespace dvr
