#include "platform/http_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "tests/capture/http_server_fixture.h"

namespace {

using dvr::HttpFetchStatus;

class HttpFetchTest : public dvrhttptest::ServerSuite {
 protected:
};

std::string Head(const std::vector<uint8_t>& body, size_t n) {
  return std::string(body.begin(), body.begin() + static_cast<long>(std::min(n, body.size())));
}

TEST_F(HttpFetchTest, AnswersAreSortedByWhatCameBack) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(dvrhttptest::ClosedPort()) + "/cam";
  struct Case {
    std::string url;
    size_t cap;
    HttpFetchStatus status;
    long code;
    std::string head;  // first bytes of the body that must arrive
  } cases[] = {
      {server_->Url("/small.jpg"), 16u << 20, HttpFetchStatus::kOk, 200, "\xff\xd8"},
      {server_->Url("/text?x=1"), 16u << 20, HttpFetchStatus::kOk, 200, "<html>"},
      {server_->Url("/missing"), 16u << 20, HttpFetchStatus::kHttpError, 404, ""},
      // The cap is on the body: a 2 MiB answer passes 4 MiB and not 1 MiB.
      {server_->Url("/big"), 4u << 20, HttpFetchStatus::kOk, 200, "\xff\xd8"},
      {server_->Url("/big"), 1u << 20, HttpFetchStatus::kTooLarge, 200, ""},
      {closed, 16u << 20, HttpFetchStatus::kFailed, 0, ""},
  };
  for (const Case& c : cases) {
    dvr::HttpFetchLimits limits;
    limits.maxBodyBytes = c.cap;
    const dvr::HttpFetchResult r = dvr::HttpGet(c.url, limits);
    EXPECT_EQ(r.status, c.status) << c.url << " " << r.error;
    if (c.code) {
      EXPECT_EQ(r.httpCode, c.code) << c.url;
    }
    EXPECT_EQ(Head(r.body, c.head.size()), c.head) << c.url;
    if (c.status != HttpFetchStatus::kOk) {
      EXPECT_TRUE(r.body.empty()) << c.url;
    }
  }
}

TEST_F(HttpFetchTest, OnlyHttpAndHttpsAddressesAreFetched) {
  const std::pair<std::string, bool> cases[] = {
      {server_->Url("/cam"), true},
      {"https://camera.example/snap.jpg", true},
      {"HTTP://Camera.Example/snap.jpg", true},
      {"http://user:pw@camera.example:8080/snap.jpg?a=1", true},
      {"file:///etc/passwd", false},
      {"ftp://camera.example/snap.jpg", false},
      {"gopher://camera.example/", false},
      {"camera.example/snap.jpg", false},
      {"http://camera.example/a b.jpg", false},
      {"http://camera.example/\r\nHost: other", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) {
    EXPECT_EQ(dvr::IsHttpUrl(url), ok) << url;
    if (!ok) {
      EXPECT_EQ(dvr::HttpGet(url, dvr::HttpFetchLimits{}).status, HttpFetchStatus::kBadAddress) << url;
    }
  }
}

TEST_F(HttpFetchTest, ASlowAnswerEndsAtTheTotalTimeOut) {
  dvr::HttpFetchLimits limits;
  limits.totalTimeoutMs = 300;
  const dvr::HttpFetchResult r = dvr::HttpGet(server_->Url("/slow"), limits);
  EXPECT_EQ(r.status, HttpFetchStatus::kTimeout) << r.error;
}

TEST_F(HttpFetchTest, ACancelCheckEndsAPendingRequest) {
  // Time-outs of an hour: only the cancel check can end this request before the server answers.
  dvr::HttpFetchLimits limits;
  limits.connectTimeoutMs = 3600000;
  limits.totalTimeoutMs = 3600000;
  const int begun = server_->SlowRequestsBegun();
  std::atomic<bool> cancel{false};
  dvr::HttpFetchResult r;
  std::thread t([&] { r = dvr::HttpGet(server_->Url("/slow"), limits, [&] { return cancel.load(); }); });
  for (int i = 0; i < 3000 && server_->SlowRequestsBegun() == begun; ++i) dvr::SleepMs(10);
  cancel = true;
  t.join();
  EXPECT_EQ(r.status, HttpFetchStatus::kCancelled);
  EXPECT_TRUE(r.body.empty());
}

TEST(HttpMask, CredentialsNeverReachALogLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://admin:s3cret@cam.example/x.jpg", "http://admin:***@cam.example/x.jpg"},
      {"http://admin:p@ss@cam.example:81/x.jpg", "http://admin:***@cam.example:81/x.jpg"},
      {"http://cam.example/x.cgi?user=admin&pwd=s3cret&res=2", "http://cam.example/x.cgi?user=admin&pwd=***&res=2"},
      {"http://cam.example/x.cgi?Password=s3cret#top", "http://cam.example/x.cgi?Password=***#top"},
      {"http://cam.example/x.cgi?token=abc;api_key=def", "http://cam.example/x.cgi?token=***;api_key=***"},
      {"http://u:pw@cam.example/?passwd=q", "http://u:***@cam.example/?passwd=***"},
      {"http://admin@cam.example/x.jpg", "http://admin@cam.example/x.jpg"},
      {"http://cam.example/a@b/x.jpg?&compression=20&aeaeae=-5", "http://cam.example/a@b/x.jpg?&compression=20&aeaeae=-5"},
      {"http://cam.example/x\n.jpg", "http://cam.example/x\\x0A.jpg"},
  };
  for (const auto& [url, masked] : cases) EXPECT_EQ(dvr::MaskUrlCredentials(url), masked) << url;
}

}  // namespace
