/*
 * Tests the two network camera kinds on the HTTP board: the setting records each adds, the
 * snapshot addresses they build, what a grab does without an address or when disabled, and,
 * against the suite's HTTP server, what the cameras request, record and log. The server fixture
 * only opens a board; each test attaches its camera to input 0 (Axis) or 1 (URL), calls Setup
 * before setting the address and enable, then grabs once or runs capture. Capture tests poll the
 * server's request counts, the picture tag and the buffer lock, since capture runs on its own
 * thread.
 */
#include "capture/network_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture_thread.h"
#include "capture/http_board.h"
#include "capture/image_buffers.h"
#include "core/interpreter.h"
#include "core/setting_table.h"
#include "platform/clock.h"
#include "tests/capture/http_server_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Tokenises a command line into the argument form SetSetting takes.
dvrCommandArgs Line(const std::string& text) {
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize(text, a);
  return a;
}

// The records a model adds after the common camera records: key, type, flags, default.
struct Record {
  const char* key;
  uint32_t type;
  uint32_t flags;
  int value;
};

// Walks the table record by record from the one after the given key, so order matters as well as
// content, then requires the last expected record to be the table's last. A missing key fails
// ASSERT_GE, which returns from this void helper only, so the calling test goes on.
void ExpectRecordsAfter(dvrSettingTable* t, const char* after, const std::vector<Record>& records) {
  int i = t->FindKey(after);
  ASSERT_GE(i, 0) << after;
  for (const Record& r : records) {
    ++i;
    // A table shorter than the expected list stops the walk here.
    const dvrSettingRecord* rec = t->GetRecord(i);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->key, r.key) << "record " << i;
    EXPECT_EQ(rec->type, r.type) << r.key;
    EXPECT_EQ(rec->flags, r.flags) << r.key;
    EXPECT_EQ(t->GetIntAt(i), r.value) << r.key;
  }
  EXPECT_EQ(i, t->GetCount() - 1) << "records after the last expected one";
}

TEST(AxisCamera, SettingsAndSizes) {
  auto board = std::make_shared<dvrHttpBoard>();
  // videostd is set on the board before the camera exists, and the camera's input then reports the
  // same 0.
  board->GetSettings()->SetInt("videostd", 0);
  dvrAxisCamera c(board, 25);
  dvrSettingTable* t = c.GetSettings();
  ExpectRecordsAfter(t, "framerate",
                     {{"resolution", kSetChoice, 0x14, 0},
                      {"format", kSetChoice, 0x14, 0},
                      {"", kSetGroup, 0, 0},
                      {"ctype", kSetChoice, 0x14, 0},
                      {"host", kSetText, 0x20, 0},
                      {"port", kSetText, 0x20, 0},
                      {"enable", kSetCheck, 0x10, 0},
                      {"quality", kSetRange, 0x10, 80},
                      {"debug", kSetText, 0x28, 0},
                      {"picture", kSetText, 0xA8, 0}});
  // Image adjustments default to 128 and compress to 80; the frame rate is the constructor's 25.
  for (const char* key : {"brightness", "contrast", "sharpness", "color"}) EXPECT_EQ(t->GetInt(key), 128) << key;
  EXPECT_EQ(t->GetInt("compress"), 80);
  EXPECT_EQ(t->GetInt("framerate"), 25);
  EXPECT_EQ(c.GetInput().videoStandard.load(), 0);
  // ctype offers the Axis models as values 2100 and 200; resolution has two sizes, the second
  // being 640 x 480, matching GetSizeWidth and GetSizeHeight at index 1.
  const int ctype = t->FindKey("ctype");
  ASSERT_EQ(t->GetChoiceCount(ctype), 2);
  EXPECT_EQ(t->GetChoiceValue(ctype, 0), 2100);
  EXPECT_EQ(t->GetChoiceValue(ctype, 1), 200);
  const int res = t->FindKey("resolution");
  ASSERT_EQ(t->GetChoiceCount(res), 2);
  EXPECT_EQ(t->GetChoiceLabel(res, 1), "640 x 480");
  ASSERT_EQ(c.GetSizeCount(), 2);
  EXPECT_EQ(c.GetSizeWidth(1), 640);
  EXPECT_EQ(c.GetSizeHeight(1), 480);
  ASSERT_EQ(c.GetFormatCount(), 1);
  EXPECT_EQ(c.GetFormatCode(0), DVR_PIXEL_RGB24);
}

// A URL camera has no resolution or format records and one size, 320 wide; the frame rate comes
// from the constructor, here 12.
TEST(URLCamera, SettingsAndSizes) {
  auto board = std::make_shared<dvrHttpBoard>();
  dvrURLCamera c(board, 12);
  dvrSettingTable* t = c.GetSettings();
  ExpectRecordsAfter(t, "framerate",
                     {{"", kSetGroup, 0, 0}, {"url", kSetText, 0x20, 0}, {"delay", kSetText, 0x10, 0},
                      {"enable", kSetCheck, 0x10, 0}, {"picture", kSetText, 0xA8, 0}});
  EXPECT_LT(t->FindKey("resolution"), 0);
  EXPECT_LT(t->FindKey("format"), 0);
  EXPECT_EQ(t->GetInt("compress"), 80);
  EXPECT_EQ(t->GetInt("color"), 128);
  EXPECT_EQ(t->GetInt("framerate"), 12);
  ASSERT_EQ(c.GetSizeCount(), 1);
  EXPECT_EQ(c.GetSizeWidth(0), 320);
  EXPECT_EQ(c.GetFormatCode(0), DVR_PIXEL_RGB24);
}

// Traced from the cases: compression is 100 minus quality (80 gives 20, 1 gives 99) and is left
// out at quality 0; ctype 2100 adds the /jpg/ path and other types do not; resolution 0 asks for
// fullsize.jpg, 1 for hugesize.jpg, 2 for no file; an empty port is dropped; the clock value, even
// negative, ends the address as aeaeae.
TEST(AxisCamera, SnapshotAddresses) {
  struct Case {
    const char* host;
    const char* port;
    int ctype, resolution, quality;
    int32_t clock;
    const char* address;
  } cases[] = {
      {"cam1", "8080", 2100, 0, 80, 123456, "http://cam1:8080/jpg/fullsize.jpg?&compression=20&aeaeae=123456"},
      {"cam1", "", 200, 1, 100, 7, "http://cam1/hugesize.jpg?&compression=0&aeaeae=7"},
      {"10.0.0.9", "", 0, 0, 50, -42, "http://10.0.0.9/fullsize.jpg?&compression=50&aeaeae=-42"},
      {"cam1", "81", 2100, 1, 0, 1, "http://cam1:81/jpg/hugesize.jpg?&aeaeae=1"},
      {"cam1", "", 2100, 2, 1, 0, "http://cam1/jpg/?&compression=99&aeaeae=0"},
  };
  auto board = std::make_shared<dvrHttpBoard>();
  for (const Case& c : cases) {
    // A fresh camera per case keeps settings from one case out of the next.
    dvrAxisCamera cam(board, 25);
    dvrSettingTable* t = cam.GetSettings();
    t->SetString("host", c.host);
    t->SetString("port", c.port);
    t->SetInt("ctype", c.ctype);
    t->SetInt("resolution", c.resolution);
    t->SetInt("quality", c.quality);
    EXPECT_EQ(dvrAxisCamera::BuildAddress(*t, c.clock), c.address);
  }
}

// An address without a query gets ?aeaeae=99; one with a query, even an empty query ending in ?,
// gets &aeaeae=99 appended.
TEST(URLCamera, SnapshotAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://cam/snap.jpg", "http://cam/snap.jpg?aeaeae=99"},
      {"http://cam/snap.cgi?res=2", "http://cam/snap.cgi?res=2&aeaeae=99"},
      {"http://cam/snap.cgi?", "http://cam/snap.cgi?&aeaeae=99"},
  };
  for (const auto& [url, address] : cases) EXPECT_EQ(dvrURLCamera::BuildAddress(url, 99), address);
}

TEST(NetworkCameras, NoAddressOrDisabledGivesNoPicture) {
  auto board = std::make_shared<dvrHttpBoard>();
  dvrAxisCamera axis(board, 25);
  dvrURLCamera url(board, 25);
  // Axis takes input 0 and URL input 1, and both are set up so Grab has buffers to work with.
  axis.Attach(0);
  url.Attach(1);
  axis.Setup();
  url.Setup();
  // Nothing listens on the closed port: a grab that fetched would still answer 1.
  const std::string closed = std::to_string(dvrhttptest::ClosedPort());
  struct Case {
    const char* what;
    dvrCamera* camera;
    const char* key;
    std::string value;
    int enable;
  } cases[] = {
      {"axis without host", &axis, "host", "", 1},
      {"axis disabled", &axis, "host", "127.0.0.1", 0},
      {"url without address", &url, "url", "", 1},
      {"url disabled", &url, "url", "http://127.0.0.1:" + closed + "/x.jpg", 0},
  };
  for (const Case& c : cases) {
    // Each case sets the address and enable; Grab answers 0, and the reason in the picture row
    // matches the camera's own.
    c.camera->GetSettings()->SetString(c.key, c.value);
    c.camera->GetSettings()->SetInt("enable", c.enable);
    EXPECT_EQ(c.camera->Grab(), 0) << c.what;
    // Its window and settings page say why.
    EXPECT_EQ(c.camera->GetNoPictureReason(), c.enable ? "No picture: the camera has no address."
                                                       : "No picture: the camera is not enabled.")
        << c.what;
    EXPECT_EQ(c.camera->GetSettings()->GetString("picture"), c.camera->GetNoPictureReason()) << c.what;
  }
  // Enabled, with an address that does not answer: 1, and the picture stays.
  url.GetSettings()->SetInt("enable", 1);
  // newFrame is set beforehand so its drop to 0 shows the failed fetch marked no new frame, while
  // Grab itself still answers 1.
  url.GetStatistics().newFrame = 1;
  EXPECT_EQ(url.Grab(), 1);
  EXPECT_EQ(url.GetStatistics().newFrame.load(), 0);
  // Two Axis cameras share the first input; neither claims it.
  dvrAxisCamera second(board, 25);
  EXPECT_EQ(second.Attach(0), 1);
  EXPECT_EQ(board->IsInputInUse(0), 0);
}

class NetworkCameraServerTest : public dvrhttptest::ServerSuite {
 protected:
  // The fixture opens a board but leaves attaching and setup to each test, since the tests use
  // different camera kinds.
  void SetUp() override {
    ServerSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server_->Show("small.jpg"));
    board_ = std::make_shared<dvrHttpBoard>();
    board_->Open();
  }
  // The requests that reached the server since the given count.
  std::vector<std::string> RequestsSince(size_t n) {
    std::vector<std::string> all = server_->Requests();
    // Clamping n to the list size keeps the start iterator in range when fewer requests exist than
    // asked for.
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(n, all.size())), all.end());
  }
  // Waits (up to half a minute) until the server has seen a request after the first n.
  bool WaitForRequest(size_t n) {
    // 3000 polls of 10 ms make the half minute.
    for (int i = 0; i < 3000; ++i) {
      if (server_->Requests().size() > n) return true;
      dvr::SleepMs(10);
    }
    return false;
  }
  // Polls the server's count of slow requests begun, up to half a minute, for a test whose request
  // has no answer yet.
  bool WaitForSlowRequest(int begun) {
    for (int i = 0; i < 3000; ++i) {
      if (server_->SlowRequestsBegun() > begun) return true;
      dvr::SleepMs(10);
    }
    return false;
  }

  std::shared_ptr<dvrHttpBoard> board_;
  dvrtest::LogCapture log_;
};

TEST_F(NetworkCameraServerTest, AnAxisCameraAsksForItsSnapshotAndTakesTheSizeItGets) {
  dvrAxisCamera cam(board_, 25);
  cam.Attach(0);
  cam.SetId("gate");
  cam.Setup();
  dvrSettingTable* t = cam.GetSettings();
  cam.SetSetting(Line("set camera gate host string 127.0.0.1"));
  cam.SetSetting(Line("set camera gate port string " + std::to_string(server_->port())));
  cam.SetSetting(Line("set camera gate ctype int 2100"));
  cam.SetSetting(Line("set camera gate enable int 1"));
  // Requests are counted from here so only this camera's fetches are examined.
  const size_t before = server_->Requests().size();
  ASSERT_EQ(cam.Grab(), 1);
  std::vector<std::string> asked = RequestsSince(before);
  ASSERT_EQ(asked.size(), 1u);
  // Default quality 80 shows as compression=20 and ctype 2100 as the /jpg/ path; rfind at position
  // 0 checks the request starts with that text, since the aeaeae value follows the clock.
  EXPECT_EQ(asked[0].rfind("/jpg/fullsize.jpg?&compression=20&aeaeae=", 0), 0u) << asked[0];
  EXPECT_EQ(cam.GetImage()->GetWidth(), 320);
  // The larger resolution rebuilds the camera; the camera's answer sets the size anyway.
  cam.SetSetting(Line("set camera gate resolution int 1"));
  // Quality 0 drops compression from the address, and resolution 1 asks for hugesize.jpg.
  cam.SetSetting(Line("set camera gate quality int 0"));
  EXPECT_EQ(t->GetInt("resolution"), 1);
  ASSERT_EQ(cam.Grab(), 1);
  // Only the request after the first one is examined.
  asked = RequestsSince(before + 1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].rfind("/jpg/hugesize.jpg?&aeaeae=", 0), 0u) << asked[0];
  EXPECT_EQ(cam.GetImage()->GetWidth(), 640);
  EXPECT_EQ(cam.GetImage()->GetHeight(), 480);
}

TEST_F(NetworkCameraServerTest, ACapturingURLCameraRecordsWhatItFetches) {
  dvrURLCamera cam(board_, 25);
  cam.Attach(1);
  cam.SetId("yard");
  // Setup runs before url and enable are set; StartCapture then fetches on its own, and the test
  // waits first for a request, then up to 30 s for the picture tag to reach 1.
  cam.Setup();
  cam.GetSettings()->SetString("url", server_->Url("/cam?view=1"));
  cam.GetSettings()->SetInt("enable", 1);
  const size_t before = server_->Requests().size();
  cam.StartCapture();
  ASSERT_TRUE(WaitForRequest(before + 1));
  for (int i = 0; i < 3000 && cam.GetImage()->GetTag() < 1; ++i) dvr::SleepMs(10);
  cam.StopCapture();
  EXPECT_GE(cam.GetImage()->GetTag(), 1);
  const std::vector<std::string> asked = RequestsSince(before);
  ASSERT_FALSE(asked.empty());
  // The query given in the url is kept, and aeaeae is appended with an ampersand.
  EXPECT_EQ(asked[0].rfind("/cam?view=1&aeaeae=", 0), 0u) << asked[0];
  // The first fetched picture differs from the empty reference: motion, one encoded picture.
  EXPECT_GE(cam.GetStatistics().encoded.load(), 1);
}

TEST_F(NetworkCameraServerTest, StopEndsAFetchThatHasNoAnswerYet) {
  // Time-outs of an hour: only the stop can end the pending request.
  dvr::HttpFetchLimits limits;
  limits.connectTimeoutMs = 3600000;
  limits.totalTimeoutMs = 3600000;
  board_->SetFetchLimits(limits);
  dvrURLCamera cam(board_, 25);
  cam.Attach(1);
  cam.SetId("porch");
  cam.Setup();
  // Filling the current picture with 9 lets the end of the test show the cancelled fetch wrote
  // nothing.
  std::memset(cam.GetImage()->GetBuffer(DVR_BUF_CURRENT), 9, cam.GetImage()->GetPictureBytes());
  cam.GetSettings()->SetString("url", server_->Url("/slow"));
  cam.GetSettings()->SetInt("enable", 1);
  const int begun = server_->SlowRequestsBegun();
  cam.StartCapture();
  ASSERT_TRUE(WaitForSlowRequest(begun));
  // While the camera waits for its answer, its picture lock is free for drawing and commands.
  auto buffers = cam.GetImageRef();
  bool locked = false;
  // try_lock is retried up to 100 times, 5 ms apart, while the fetch hangs; capture holding the
  // lock during the fetch would fail this.
  for (int i = 0; i < 100 && !locked; ++i) {
    locked = buffers->Mutex().try_lock();
    if (!locked) dvr::SleepMs(5);
  }
  EXPECT_TRUE(locked);
  if (locked) buffers->Mutex().unlock();
  // StopCapture must return with the capture stopped even though the request never got an answer.
  cam.StopCapture();
  EXPECT_EQ(cam.IsRunning(), 0);
  const uint8_t* p = buffers->GetBuffer(DVR_BUF_CURRENT);
  EXPECT_EQ(std::count(p, p + buffers->GetPictureBytes(), 9), static_cast<long>(buffers->GetPictureBytes()));
  // Cancelling is no trouble worth a log line.
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find("no picture from"), std::string::npos) << line;
}

TEST_F(NetworkCameraServerTest, StopEndsTheUpdateDelay) {
  dvrURLCamera cam(board_, 25);
  cam.Attach(1);
  cam.SetId("shed");
  cam.Setup();
  cam.GetSettings()->SetString("url", server_->Url("/cam"));
  // A delay of 3600 keeps the camera paused after its first fetch, so the later checks can see
  // that stop cut the pause short.
  cam.GetSettings()->SetInt("delay", 3600);
  cam.GetSettings()->SetInt("enable", 1);
  const size_t before = server_->Requests().size();
  cam.StartCapture();
  // WaitForRequest(before) waits for the first request after the count taken above.
  ASSERT_TRUE(WaitForRequest(before));
  // The picture arrives before the pause, and the pause leaves the picture lock free.
  auto buffers = cam.GetImageRef();
  bool red = false;
  for (int i = 0; i < 3000 && !red; ++i) {
    {
      // The first pixel is read under the buffers' mutex, the same lock the capture uses.
      std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
      const uint8_t* p = buffers->GetBuffer(DVR_BUF_CURRENT);
      red = p[0] > 200 && p[1] < 50 && p[2] < 50;
    }
    if (!red) dvr::SleepMs(10);
  }
  EXPECT_TRUE(red);
  // Fetched once, then paused for an hour: only the stop ends the pause.
  cam.StopCapture();
  // After stop the tag reads 0 and exactly one request was made, so the camera never fetched a
  // second time.
  EXPECT_EQ(cam.GetImage()->GetTag(), 0);
  EXPECT_EQ(RequestsSince(before).size(), 1u);
}

// The URL camera tries a password in the user part of the address and in the query; the Axis
// camera carries one in its host and points at the closed port. Each Grab answers 1 despite the
// failure, something is logged, and no line may hold the password.
TEST_F(NetworkCameraServerTest, ACameraPasswordNeverReachesTheLog) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(server_->port());
  dvrURLCamera url(board_, 25);
  url.Attach(1);
  url.SetId("u");
  url.Setup();
  url.GetSettings()->SetInt("enable", 1);
  dvrAxisCamera axis(board_, 25);
  axis.Attach(0);
  axis.SetId("a");
  axis.Setup();
  axis.GetSettings()->SetInt("enable", 1);
  axis.GetSettings()->SetString("host", "root:Pa55word@127.0.0.1");
  axis.GetSettings()->SetString("port", std::to_string(dvrhttptest::ClosedPort()));
  const std::string urls[] = {
      "http://root:Pa55word@" + hostPort + "/missing",
      "http://" + hostPort + "/text?user=root&password=Pa55word",
  };
  for (const std::string& u : urls) {
    url.GetSettings()->SetString("url", u);
    EXPECT_EQ(url.Grab(), 1);
  }
  EXPECT_EQ(axis.Grab(), 1);
  const std::vector<std::string> lines = log_.Lines();
  EXPECT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_EQ(line.find("Pa55word"), std::string::npos) << line;
}

}  // namespace
