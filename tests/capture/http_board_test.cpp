/*
 * Tests the HTTP capture board: its fixed board operations and settings, the inputs it offers, how
 * the board and camera lists build it and its camera kinds, and the static helpers that read JPEG
 * frame sizes and fit large pictures. The fixture asks the suite's HTTP server to show small.jpg,
 * opens a board named web, attaches a URL camera to the board's URL input and sets it up, so every
 * fixture test starts with 320 x 240 RGB buffers. FetchImage is then driven against server paths,
 * and the tests check the current picture bytes, buffer sizes, encoder and captured log lines.
 */
#include "capture/http_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/camera.h"
#include "core/interpreter.h"
#include "capture/compressor.h"
#include "capture/image_buffers.h"
#include "capture/lists.h"
#include "capture/network_camera.h"
#include "tests/capture/http_server_fixture.h"
#include "tests/support/test_support.h"

namespace {

class HttpBoardTest : public dvrhttptest::ServerSuite {
 protected:
  // Returning on a fatal failure from the base SetUp keeps the board and camera from being built
  // against a server that is not ready.
  void SetUp() override {
    ServerSuite::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(server_->Show("small.jpg"));
    board_ = std::make_shared<dvrHttpBoard>();
    board_->Open();
    board_->SetName("web");
    camera_ = std::make_shared<dvrURLCamera>(board_, 25);
    // Attach answers 1 on success; once Setup has run, the camera has buffers, so every fixture
    // test can read a picture of the first size.
    ASSERT_EQ(camera_->Attach(dvrHttpBoard::kInputUrl), 1);
    camera_->SetId("door");
    camera_->Setup();
    ASSERT_NE(camera_->GetImage(), nullptr);
  }
  void TearDown() override {
    // Retire runs only for a camera SetUp managed to create, since an early return in SetUp can
    // leave camera_ null.
    if (camera_) camera_->Retire();
  }

  // The current picture, as bytes.
  std::vector<uint8_t> Picture() {
    // Copies exactly GetPictureBytes bytes from the current buffer, so a comparison sees what the
    // last fetch left; for the first size in RGB24 that is 320 * 240 * 3 = 230400 bytes.
    dvrImageBuffers* b = camera_->GetImage();
    const uint8_t* p = b->GetBuffer(DVR_BUF_CURRENT);
    return std::vector<uint8_t>(p, p + b->GetPictureBytes());
  }
  // Marks the current picture so that any later write shows.
  void Stamp(uint8_t value) {
    // A test stamps 7 and later counts the 7s over the whole picture; a count below
    // GetPictureBytes means a fetch wrote into it.
    dvrImageBuffers* b = camera_->GetImage();
    std::memset(b->GetBuffer(DVR_BUF_CURRENT), value, b->GetPictureBytes());
  }

  std::shared_ptr<dvrHttpBoard> board_;
  std::shared_ptr<dvrURLCamera> camera_;
  dvrtest::LogCapture log_;
};

// Compares one RGB24 pixel to an expected colour with 12 levels of slack per channel, since JPEG
// decoding is lossy; for an expected 254, anything from 242 to 266 passes.
bool Near(const uint8_t* rgb, int r, int g, int b) {
  auto close = [](int a, int e) { return a >= e - 12 && a <= e + 12; };
  return close(rgb[0], r) && close(rgb[1], g) && close(rgb[2], b);
}

// A board with no hardware still answers 1 to probe, open, reset and start and stop capture, and
// IsOpen turns from 0 to 1 only after Open.
TEST(HttpBoard, OperationsOfABoardWithoutHardware) {
  dvrHttpBoard b;
  EXPECT_EQ(b.IsOpen(), 0);
  EXPECT_EQ(b.Probe(), 1);
  EXPECT_EQ(b.Open(), 1);
  EXPECT_EQ(b.IsOpen(), 1);
  EXPECT_EQ(b.Reset(), 1);
  EXPECT_EQ(b.StartCapture(), 1);
  EXPECT_EQ(b.StopCapture(), 1);
  EXPECT_EQ(b.GetInputCount(), 2);
  EXPECT_STREQ(b.GetTypeName(), "HTTP");
  // Only input 0 (Axis) and input 1 (URL) name a camera model; every other input, negative and
  // out-of-range ones included, gives 0, which the camera list treats as no kind to make.
  const std::pair<int, int> models[] = {{0, kModelAxis}, {1, kModelURL}, {2, 0}, {-1, 0}, {255, 0}};
  for (auto [input, model] : models) EXPECT_EQ(b.GetCameraModel(input), model) << input;
  dvrSettingTable* t = b.GetSettings();
  const int k = t->FindKey("cameratype");
  ASSERT_GE(k, 0);
  EXPECT_EQ(t->GetRecord(k)->type, kSetChoice);
  EXPECT_EQ(t->GetRecord(k)->flags, 0x14u);
  EXPECT_EQ(t->GetInt("cameratype"), 0);
  ASSERT_EQ(t->GetChoiceCount(k), 2);
  EXPECT_EQ(t->GetChoiceLabel(k, 0), "Axis");
  EXPECT_EQ(t->GetChoiceValue(k, 1), 1);
  EXPECT_GE(t->FindKey("videostd"), 0);
}

TEST(HttpBoard, BothKindsAreAlwaysOffered) {
  auto b = std::make_shared<dvrHttpBoard>();
  // Cameras on both inputs (and a second on the first) leave the offer as it was.
  dvrAxisCamera a1(b, 25), a2(b, 25);
  dvrURLCamera u(b, 25);
  EXPECT_EQ(a1.Attach(0), 1);
  EXPECT_EQ(a2.Attach(0), 1);
  EXPECT_EQ(u.Attach(1), 1);
  // count and label[5] are preset so the test can see ListFreeInputs overwrite the count and clear
  // labels it does not fill, rather than keep earlier contents.
  dvrFreeInputList list;
  list.count = 9;
  std::strcpy(list.label[5], "stale");
  // The answer stays 2 however many cameras are attached: input 0 is still offered after two Axis
  // cameras, and input 1 still appears though a URL camera holds it.
  EXPECT_EQ(b->ListFreeInputs(list), 2);
  EXPECT_EQ(list.count, 2);
  EXPECT_STREQ(list.label[0], "Axis 2100/200/200+");
  EXPECT_EQ(list.input[0], 0);
  EXPECT_STREQ(list.label[1], "Generic HTTP URL");
  EXPECT_EQ(list.input[1], 1);
  EXPECT_STREQ(list.label[5], "");
}

TEST(HttpBoard, TheListsBuildTheBoardAndItsCameraKinds) {
  dvrBoardList boards;
  // CreateBoard answers 1 and registers the board under its name, so FindByName returns it as the
  // HTTP board type.
  ASSERT_EQ(boards.CreateBoard(kFamilyHttp, "web"), 1);
  std::shared_ptr<dvrBoard> b = boards.FindByName("web");
  ASSERT_NE(dynamic_cast<dvrHttpBoard*>(b.get()), nullptr);
  EXPECT_EQ(boards.ProbeFamily(kFamilyHttp), 1);
  dvrCameraList cameras;
  // The model comes from the board's input, so the input decides the camera kind; two Axis cameras
  // on input 0 both succeed.
  EXPECT_EQ(cameras.CreateCamera(b->GetCameraModel(0), 0, "axis1", b, 25), 1);
  EXPECT_EQ(cameras.CreateCamera(b->GetCameraModel(0), 0, "axis2", b, 25), 1);
  EXPECT_EQ(cameras.CreateCamera(b->GetCameraModel(1), 1, "url1", b, 25), 1);
  // Input 2 has no camera kind: nothing is made.
  EXPECT_EQ(cameras.CreateCamera(b->GetCameraModel(2), 2, "none", b, 25), 0);
  EXPECT_EQ(cameras.GetCount(), 3);
  EXPECT_NE(dynamic_cast<dvrAxisCamera*>(cameras.FindExact("axis2").get()), nullptr);
  EXPECT_NE(dynamic_cast<dvrURLCamera*>(cameras.FindExact("url1").get()), nullptr);
  EXPECT_EQ(cameras.FindExact("none"), nullptr);
  // Both are set up when they are made: buffers of their first size, RGB24.
  dvrImageBuffers* buffers = cameras.FindExact("url1")->GetImage();
  ASSERT_NE(buffers, nullptr);
  EXPECT_EQ(buffers->GetWidth(), 320);
  EXPECT_EQ(buffers->GetHeight(), 240);
  EXPECT_EQ(buffers->GetFormat(), DVR_PIXEL_RGB24);
  cameras.DeleteAll(0);
}

TEST(HttpBoard, JpegFrameHeaders) {
  // SOI, an APP0 segment, then a baseline or progressive frame header of 320 x 240.
  const std::vector<uint8_t> head = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00};
  // Each case is the same SOI and APP0 prefix followed by a different tail, so only the tail
  // decides the result.
  auto with = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> v = head;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  const std::vector<uint8_t> sof0 = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0xF0, 0x01, 0x40, 0x01, 0x01, 0x11, 0x00};
  const std::vector<uint8_t> sof2 = {0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x00, 0xF0, 0x01, 0x40, 0x01, 0x01, 0x11, 0x00};
  const std::vector<uint8_t> dht = {0xFF, 0xC4, 0x00, 0x02};
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    bool ok;
  } cases[] = {
      {"baseline", with(sof0), true},
      {"progressive", with(sof2), true},
      {"fill bytes before a marker", with({0xFF, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0xF0, 0x01, 0x40, 0x01, 0x01,
                                           0x11, 0x00}),
       true},
      {"a huffman table is no frame header", with(dht), false},
      {"scan before the frame header", with({0xFF, 0xDA, 0x00, 0x02}), false},
      {"ends inside the frame header", with({0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00}), false},
      {"segment longer than the data", with({0xFF, 0xE1, 0x7F, 0xFF, 0x00}), false},
      {"zero height", with({0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x00, 0x01, 0x40, 0x01, 0x01, 0x11, 0x00}), false},
      {"no start of image", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, false},
      {"text", {'<', 'h', 't', 'm', 'l', '>'}, false},
      {"empty", {}, false},
  };
  // w and h start at -1 so a success that wrote no size fails the 320 and 240 checks; on failure
  // their values are not checked.
  for (const Case& c : cases) {
    int w = -1, h = -1;
    // Going by the case names, only a baseline or progressive frame header gives a size; a Huffman
    // table or a scan met first, a segment running past the data, a truncated header, a zero side,
    // a missing start of image or empty data all answer false.
    EXPECT_EQ(dvrHttpBoard::ReadJpegSize(c.data.data(), c.data.size(), w, h), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(w, 320) << c.what;
      EXPECT_EQ(h, 240) << c.what;
    }
  }
}

TEST_F(HttpBoardTest, AJpegAnswerBecomesTheCurrentPicture) {
  // Stamping 7 first shows the fetch replaced the checked pixels rather than leaving them as they
  // were.
  Stamp(7);
  EXPECT_EQ(board_->FetchImage(server_->Url("/small.jpg"), camera_.get()), 1);
  std::vector<uint8_t> p = Picture();
  // The answer is decoded to RGB24 at 320 x 240; offset (120 * 320 + 160) * 3 = 115680 is the
  // pixel in row 120, column 160.
  ASSERT_EQ(p.size(), 320u * 240u * 3u);
  // Red, in R, G, B order, at the corners and in the middle.
  for (size_t at : {size_t{0}, size_t{(120u * 320u + 160u) * 3u}, p.size() - 3u})
    EXPECT_TRUE(Near(&p[at], 254, 0, 0)) << at << ": " << int(p[at]) << " " << int(p[at + 1]) << " " << int(p[at + 2]);
}

// Each case fetches something that yields no picture, then checks that the stamped picture, its
// size and its width are untouched and that a log line gives the reason. The result splits the
// cases: 1 where the server answered with text or with a picture too wide (4112, above 4096), 0
// for a 404, a refused connection, or a scheme other than http or https.
TEST_F(HttpBoardTest, AnswersThatBringNoPictureLeaveThePictureAlone) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(dvrhttptest::ClosedPort()) + "/cam";
  struct Case {
    std::string url;
    int result;
    const char* logged;  // part of the line that says why
  } cases[] = {
      {server_->Url("/text"), 1, "is not a JPEG picture"},
      {server_->Url("/huge.jpg"), 1, "4112 x 16"},
      {server_->Url("/missing"), 0, "404"},
      {closed, 0, "no picture from"},
      {"ftp://127.0.0.1/cam.jpg", 0, "is not an http or https address"},
      {"file:///etc/hostname", 0, "is not an http or https address"},
  };
  for (const Case& c : cases) {
    // Stamp and log are reset per case so each check sees only this fetch's writes and lines.
    Stamp(7);
    log_.Clear();
    EXPECT_EQ(board_->FetchImage(c.url, camera_.get()), c.result) << c.url;
    const std::vector<uint8_t> p = Picture();
    EXPECT_EQ(p.size(), 320u * 240u * 3u) << c.url;
    EXPECT_EQ(std::count(p.begin(), p.end(), 7), static_cast<long>(p.size())) << c.url;
    EXPECT_EQ(camera_->GetImage()->GetWidth(), 320) << c.url;
    bool found = false;
    for (const std::string& line : log_.Lines()) found = found || line.find(c.logged) != std::string::npos;
    EXPECT_TRUE(found) << c.url << " logged nothing with: " << c.logged;
  }
}

TEST_F(HttpBoardTest, APictureOfANewSizeResizesTheBuffersAndRebuildsTheEncoder) {
  // The first Encode puts an encoder for 320 x 240 in use before the size changes, so the Encode
  // after the switch shows the compressor was rebuilt for 640 x 480.
  ASSERT_EQ(board_->FetchImage(server_->Url("/cam"), camera_.get()), 1);
  dvrImageBuffers* buffers = camera_->GetImage();
  ASSERT_NE(camera_->GetCompressor(), nullptr);
  ASSERT_EQ(camera_->GetCompressor()->Encode(), 1);
  ASSERT_TRUE(server_->Show("large.jpg"));
  ASSERT_EQ(board_->FetchImage(server_->Url("/cam"), camera_.get()), 1);
  // The same set, grown; the encoder fits the new size (one opened for 320 x 240 refuses it).
  EXPECT_EQ(camera_->GetImage(), buffers);
  EXPECT_EQ(buffers->GetWidth(), 640);
  EXPECT_EQ(buffers->GetHeight(), 480);
  const std::vector<uint8_t> p = Picture();
  ASSERT_EQ(p.size(), 640u * 480u * 3u);
  // large.jpg ends in a blue pixel, unlike the red small picture, so this shows the new content
  // fills the grown buffers.
  EXPECT_TRUE(Near(&p[p.size() - 3], 0, 0, 254));
  ASSERT_NE(camera_->GetCompressor(), nullptr);
  EXPECT_EQ(camera_->GetCompressor()->Encode(), 1);
  EXPECT_GT(buffers->GetCompressedSize(), 0);
  // Back to the first size, and a second picture of the same size changes nothing but pixels.
  ASSERT_TRUE(server_->Show("small.jpg"));
  ASSERT_EQ(board_->FetchImage(server_->Url("/cam"), camera_.get()), 1);
  EXPECT_EQ(buffers->GetWidth(), 320);
  EXPECT_EQ(camera_->GetCompressor()->Encode(), 1);
  dvrCompressor* encoder = camera_->GetCompressor();
  ASSERT_EQ(board_->FetchImage(server_->Url("/cam"), camera_.get()), 1);
  // A second picture of the same size keeps the very same compressor object; only a size change
  // replaces it.
  EXPECT_EQ(camera_->GetCompressor(), encoder);
}

// By the cases, FitSize scales both sides by the limit over the longest side and rounds to
// nearest: 3000 x 2001 scales by 1920 / 3000 = 0.64, giving 1280.64, so 1281; 1921 x 1081 gives
// 1080.44, so 1080. Pictures within the limit keep their size, and 4096 x 20 would give 9.375 but
// is held at 16.
TEST(HttpBoard, LargePicturesFitTheLongestSideKeepingTheirProportions) {
  struct Case {
    int w, h, outW, outH;
  } cases[] = {
      {4096, 4096, 1920, 1920}, {2560, 1440, 1920, 1080}, {1440, 2560, 1080, 1920}, {4000, 3000, 1920, 1440},
      {3000, 2001, 1920, 1281}, {1921, 1081, 1920, 1080}, {1920, 1080, 1920, 1080}, {640, 480, 640, 480},
      {4096, 20, 1920, 16},  // a side never below the smallest picture
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    dvrHttpBoard::FitSize(c.w, c.h, dvrHttpBoard::kMaxCameraSide, w, h);
    EXPECT_EQ(w, c.outW) << c.w << " x " << c.h;
    EXPECT_EQ(h, c.outH) << c.w << " x " << c.h;
  }
}

// A picture larger than the camera side limit enters the buffers scaled down, said once per camera.
TEST_F(HttpBoardTest, AGiantPictureIsScaledBeforeItEntersTheBuffers) {
  // The same giant picture is fetched twice: the buffers take the fitted size and the scale
  // message must still appear only once.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(board_->FetchImage(server_->Url("/giant.jpg"), camera_.get()), 1);
  dvrImageBuffers* buffers = camera_->GetImage();
  EXPECT_EQ(buffers->GetWidth(), 1920);
  EXPECT_EQ(buffers->GetHeight(), 1920);
  const std::vector<uint8_t> p = Picture();
  ASSERT_EQ(p.size(), 1920u * 1920u * 3u);
  // Corner, centre (row 960, column 960) and last pixel must all come out yellow after scaling.
  for (size_t at : {size_t{0}, size_t{(960u * 1920u + 960u) * 3u}, p.size() - 3u})
    EXPECT_TRUE(Near(&p[at], 255, 255, 0))
        << at << ": " << int(p[at]) << " " << int(p[at + 1]) << " " << int(p[at + 2]);
  // A line counts only when it starts with the camera id and the source size and names the same
  // path and the fitted size; the port between them is not matched.
  int said = 0;
  for (const std::string& line : log_.Lines())
    said += line.find("Camera door: pictures of 4096 x 4096 from http://127.0.0.1:") == 0 &&
            line.find("/giant.jpg are scaled to 1920 x 1920.") != std::string::npos;
  EXPECT_EQ(said, 1);
  ASSERT_NE(camera_->GetCompressor(), nullptr);
  EXPECT_EQ(camera_->GetCompressor()->Encode(), 1);
}

// Each address carries a password in the user part or in the query, one of them also refused for
// its scheme; every attempt must log something, and no line may contain the password.
TEST_F(HttpBoardTest, PasswordsInAddressesNeverReachTheLog) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(server_->port());
  const std::string closed = "127.0.0.1:" + std::to_string(dvrhttptest::ClosedPort());
  const std::string urls[] = {
      "http://admin:Hunter2secret@" + hostPort + "/missing",
      "http://admin:Hunter2secret@" + hostPort + "/text",
      "http://admin:Hunter2secret@" + closed + "/cam.jpg",
      "http://" + hostPort + "/missing?user=admin&pwd=Hunter2secret",
      "ftp://admin:Hunter2secret@" + hostPort + "/cam.jpg",
  };
  for (const std::string& url : urls) {
    log_.Clear();
    // A board of its own each time: a board logs the same trouble of a camera once a minute.
    dvrHttpBoard board;
    // The result is ignored; only the log matters here.
    board.FetchImage(url, camera_.get());
    const std::vector<std::string> lines = log_.Lines();
    EXPECT_FALSE(lines.empty()) << url;
    for (const std::string& line : lines) EXPECT_EQ(line.find("Hunter2secret"), std::string::npos) << line;
  }
}

// Five 404 answers in a row log one line, and the two pictures after them log one line saying
// pictures arrive again, so both trouble and recovery are reported once rather than per fetch.
TEST_F(HttpBoardTest, TroubleIsLoggedOnceAndTheRecoveryToo) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(board_->FetchImage(server_->Url("/missing"), camera_.get()), 0);
  int trouble = 0;
  for (const std::string& line : log_.Lines()) trouble += line.find("404") != std::string::npos;
  EXPECT_EQ(trouble, 1);
  log_.Clear();
  EXPECT_EQ(board_->FetchImage(server_->Url("/small.jpg"), camera_.get()), 1);
  EXPECT_EQ(board_->FetchImage(server_->Url("/small.jpg"), camera_.get()), 1);
  int again = 0;
  for (const std::string& line : log_.Lines()) again += line.find("pictures arrive again") != std::string::npos;
  EXPECT_EQ(again, 1);
}

// A camera that gets no picture says why, in its settings row too, until a picture comes.
TEST_F(HttpBoardTest, TheReasonForNoPictureStaysUntilAPictureComes) {
  // Each case fails once, checks the reason in the camera and in its picture row, fails again to
  // show the reason stays, then fetches small.jpg, which must clear it; the ASSERT at the top of
  // the next case depends on that clearing.
  const std::string closed = "http://127.0.0.1:" + std::to_string(dvrhttptest::ClosedPort()) + "/cam";
  struct Case {
    std::string url;
    const char* reason;
  } cases[] = {
      {closed, "No picture: no connection (the connection was refused)."},
      {server_->Url("/missing"), "No picture: refused by the server (404)."},
      {server_->Url("/text"), "No picture: the answer is not a JPEG picture."},
      {server_->Url("/huge.jpg"), "No picture: the picture of 4112 x 16 is refused: a side may be 16 to 4096 pixels."},
      {"ftp://127.0.0.1/cam.jpg", "No picture: not an http or https address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_EQ(camera_->GetNoPictureReason(), "");
    EXPECT_EQ(camera_->GetSettings()->GetString("picture"), "Pictures arrive.");
    board_->FetchImage(c.url, camera_.get());
    EXPECT_EQ(camera_->GetNoPictureReason(), c.reason);
    EXPECT_EQ(camera_->GetSettings()->GetString("picture"), c.reason);
    // A second failure keeps it; the first picture ends it.
    board_->FetchImage(c.url, camera_.get());
    EXPECT_EQ(camera_->GetNoPictureReason(), c.reason);
    ASSERT_EQ(board_->FetchImage(server_->Url("/small.jpg"), camera_.get()), 1);
  }
  // The row is shown, never set by a line.
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize("set camera x picture string fine", a);
  // SetSetting answers 0 for the row, and its text stays as it was after the last case ended on a
  // picture.
  EXPECT_EQ(camera_->SetSetting(a), 0);
  EXPECT_EQ(camera_->GetSettings()->GetString("picture"), "Pictures arrive.");
}

}  // namespace
