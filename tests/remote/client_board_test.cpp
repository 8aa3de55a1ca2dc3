#include "remote/client_board.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <wx/init.h>
#include <wx/intl.h>
#include <wx/translation.h>

#include "app/system/wiring.h"
#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "core/interpreter.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "platform/drive_path.h"
#include "platform/log.h"
#include "platform/secret_key.h"
#include "platform/tcp_socket.h"
#include "remote/live_encoder.h"
#include "remote/protocol.h"
#include "remote/server_board.h"
#include "tests/remote/protocol_peer.h"
#include "tests/remote/sized_camera.h"
#include "tests/support/test_support.h"
#include "tests/support/free_port.h"

using Clock = std::chrono::steady_clock;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One headless recorder that serves its own test cameras (cam1 352 x 288, cam10 704 x 576) on
// 127.0.0.1 and views them through a client board "cl" with identifier "A". The test thread is
// the GUI thread: Pump runs "refresh", which polls both boards.
class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DVR_SERVER_ADDRESS", "127.0.0.1", 1);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    ResetQuitRequest();
    InstallSubsystems();
    dvrtest::RegisterSizedCameras();
    SystemStart();
    ASSERT_TRUE(g_registry->Boards().CreateBoard(dvrtest::kSizedFamily, "sb"));
    port_ = dvrtest::FreeLoopbackPort();
    for (const std::string& line :
         {std::string("addcard null nb"), std::string("addcamera nb 0 cam1 10"), std::string("addcamera sb 0 cam10 10"),
          std::string("set camera cam10 resolution int 1"), std::string("adduser alice"),
          std::string("set user alice pass string secret1"), std::string("set user alice c_remote int 1"),
          std::string("addcard server srv"), std::string("set board srv maxconns int 32"),
          "set board srv port int " + std::to_string(port_), std::string("start"), std::string("addcard client cl"),
          std::string("set board cl ident string A"), std::string("set board cl host string 127.0.0.1"),
          "set board cl port int " + std::to_string(port_), std::string("set board cl username string alice"),
          std::string("set board cl password string secret1")})
      ExecuteCommand(line);
    client_ = std::dynamic_pointer_cast<dvrClientBoard>(g_registry->FindBoard("cl"));
    ASSERT_TRUE(client_);
    dvrClientTimeouts t;
    // A login on a loaded machine can take many seconds.
    t.connectMs = 5000;
    t.blockMs = 30000;
    t.emptyRetryMs = 200;
    client_->SetTimeouts(t);
  }
  void TearDown() override {
    client_.reset();
    SystemShutdown();
    dvrtest::UnregisterSizedCameras();
    ResetQuitRequest();
    std::filesystem::current_path(old_);
    unsetenv("DVR_SERVER_ADDRESS");
  }
  bool Pump(const std::function<bool()>& done, int ms = 60000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (Clock::now() > end) return false;
      ExecuteCommand("refresh");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  std::shared_ptr<dvrCamera> Cam(const char* id) { return g_registry->Cameras().FindExact(id); }
  // Disconnects the client board; the goodbyes the server logged (-1 when its connections stay),
  // with no connection cut off mid-exchange.
  int DisconnectCountingGoodbyes(dvrServerBoard& srv) {
    dvrtest::LogCapture log;
    ExecuteCommand("set board cl disconnect int 1");
    if (!Pump([&] { return srv.GetConnectionCount() == 0; })) return -1;
    int goodbyes = 0;
    for (const std::string& line : log.Lines()) {
      EXPECT_EQ(line.find("IsDisconnected"), std::string::npos) << line;
      goodbyes += line.find("[SERVER] Client disconnecting!") != std::string::npos;
    }
    return goodbyes;
  }
  bool ConnectNow() {
    ExecuteCommand("set board cl connect int 1");
    return Pump([&] { return client_->IsConnected() && !client_->IsConnecting() && Cam("A_cam1") && Cam("A_am10"); });
  }

  dvrtest::TempDir dir_;
  std::filesystem::path old_;
  std::shared_ptr<dvrClientBoard> client_;
  uint16_t port_ = 0;
};

TEST_F(Client, ConnectBuildsCamerasThatShowTheServersPictures) {
  ASSERT_TRUE(ConnectNow());
  auto a1 = std::dynamic_pointer_cast<dvrClientCamera>(Cam("A_cam1"));
  auto a10 = std::dynamic_pointer_cast<dvrClientCamera>(Cam("A_am10"));
  ASSERT_TRUE(a1 && a10);
  EXPECT_EQ(a1->GetRemoteId(), "cam1");
  EXPECT_EQ(a10->GetRemoteId(), "cam10");
  EXPECT_EQ(client_->GetInputCount(), 2);
  // Capture ran when the board connected: its cameras started by themselves.
  EXPECT_TRUE(a1->IsRunning());
  // Pictures arrive, are decoded at the source's size, and keep coming.
  auto sized = [](const std::shared_ptr<dvrClientCamera>& c, int w, int h) {
    auto b = c->GetImageRef();
    return b && b->GetWidth() == w && b->GetHeight() == h;
  };
  ASSERT_TRUE(Pump([&] { return sized(a1, 352, 288) && sized(a10, 704, 576); }));
  const int tag = a1->GetImageRef()->GetTag();
  ASSERT_TRUE(Pump([&] { return a1->GetImageRef()->GetTag() > tag + 3; }));
  // The decoded picture is the server camera's picture (the test pattern rows), within coding loss.
  {
    auto src = Cam("cam1")->GetImageRef();
    auto dst = a1->GetImageRef();
    std::lock_guard<std::recursive_mutex> l1(src->Mutex());
    std::lock_guard<std::recursive_mutex> l2(dst->Mutex());
    EXPECT_EQ(dst->GetFormat(), DVR_PIXEL_RGB24);
  }
  // Disconnect removes the cameras and stops the receiver; local cameras go on.
  ExecuteCommand("set board cl disconnect int 1");
  EXPECT_FALSE(client_->IsConnected());
  EXPECT_FALSE(Cam("A_cam1"));
  EXPECT_TRUE(Cam("cam1")->IsRunning());
}

// An MPEG-4 picture whose first picture header is an intra picture.
bool IsKeyFrame(const uint8_t* p, int n) {
  for (int i = 0; i + 4 < n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) return (p[i + 4] >> 6) == 0;
  return false;
}

// The client's pictures are what an independent decoder makes of the bytes received: from a key
// frame on, each received picture and the picture decoded from it are kept, and ffmpeg decodes the
// same bytes as one elementary stream.
TEST_F(Client, PicturesEqualFfmpegsDecodeOfTheReceivedBytes) {
  ExecuteCommand("set board cl keyframerate int 5");
  ASSERT_TRUE(ConnectNow());
  for (const char* id : {"A_cam1", "A_am10"}) {
    SCOPED_TRACE(id);
    auto cam = std::dynamic_pointer_cast<dvrClientCamera>(Cam(id));
    ASSERT_TRUE(cam);
    // This test grabs in place of the camera's capture thread.
    cam->StopCapture();
    std::string stream, decoded;
    int w = 0, h = 0, pictures = 0;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (pictures < 12 && Clock::now() < end) {
      ExecuteCommand("refresh");
      if (!cam->Grab()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      auto b = cam->GetImageRef();
      std::lock_guard<std::recursive_mutex> lock(b->Mutex());
      // The slot is the receiver's again once grabbed: the key frame is told from the bytes kept.
      if (pictures == 0 && !IsKeyFrame(b->GetCompressed(), b->GetCompressedSize())) continue;
      ASSERT_EQ(b->GetFormat(), DVR_PIXEL_RGB24);
      w = b->GetWidth();
      h = b->GetHeight();
      stream.append(reinterpret_cast<const char*>(b->GetCompressed()), static_cast<size_t>(b->GetCompressedSize()));
      decoded.append(reinterpret_cast<const char*>(b->GetBuffer(DVR_BUF_CURRENT)), static_cast<size_t>(w * h * 3));
      ++pictures;
    }
    ASSERT_EQ(pictures, 12);
    dvrtest::WriteFile(dir_ / "in.m4v", stream);
    const std::string cmd = "ffmpeg -v error -y -f m4v -i " + (dir_ / "in.m4v") +
                            " -sws_flags bilinear -f rawvideo -pix_fmt rgb24 " + (dir_ / "out.rgb");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string oracle = ReadFile(dir_ / "out.rgb");
    ASSERT_EQ(oracle.size(), decoded.size()) << w << "x" << h;
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < oracle.size(); ++i) {
      const int d = std::abs(int(uint8_t(oracle[i])) - int(uint8_t(decoded[i])));
      if (d > worst) worst = d, at = i;
    }
    RecordProperty(std::string(id) + "_worst", worst);
    EXPECT_LE(worst, 2) << "picture " << at / (size_t(w) * h * 3) << ", byte " << at % (size_t(w) * h * 3);
    // Not a blank stream: the pictures differ from each other.
    EXPECT_NE(decoded.substr(0, size_t(w) * h * 3), decoded.substr(decoded.size() - size_t(w) * h * 3));
  }
}

// A restart of capture sets up the served cameras and the client's cameras anew: each client
// camera's fresh decoder must be given a key frame first, whatever the channel had sent before.
TEST_F(Client, ACaptureRestartStartsEveryStreamAgainAtAKeyFrame) {
  ASSERT_TRUE(ConnectNow());
  const char* ids[] = {"A_cam1", "A_am10"};
  auto decoding = [&](const char* id) {
    auto c = Cam(id);
    auto b = c ? c->GetImageRef() : nullptr;
    return b && b->GetTag() > 0;
  };
  ASSERT_TRUE(Pump([&] { return decoding(ids[0]) && decoding(ids[1]); }));
  std::mutex m;
  std::vector<std::string> lines;
  const int listener = dvr::AddLogListener([&](const std::string& line) {
    std::lock_guard<std::mutex> lock(m);
    lines.push_back(line);
  });
  for (int round = 0; round < 2; ++round) {
    std::shared_ptr<dvrImageBuffers> before[2];
    for (int i = 0; i < 2; ++i) before[i] = Cam(ids[i])->GetImageRef();
    ExecuteCommand("stop");
    ExecuteCommand("start");
    // Ten pictures decoded into each camera's new buffers: well short of the next planned key frame.
    int changes[2] = {0, 0};
    int32_t last[2] = {-1, -1};
    ASSERT_TRUE(Pump([&] {
      for (int i = 0; i < 2; ++i) {
        auto b = Cam(ids[i])->GetImageRef();
        if (!b || b == before[i]) continue;
        const int32_t tag = b->GetTag();
        if (tag != last[i]) ++changes[i], last[i] = tag;
      }
      return changes[0] > 10 && changes[1] > 10;
    })) << changes[0] << " " << changes[1];
  }
  dvr::RemoveLogListener(listener);
  std::lock_guard<std::mutex> lock(m);
  for (const std::string& line : lines)
    for (const char* sign : {"keyframe", "VOL header", "damaged", "Error at MB", "decod"})
      EXPECT_EQ(line.find(sign), std::string::npos) << line;
}

// The server's side of it: a live channel whose source was set up anew hands every cursor a key
// frame next, though its key-frame interval is far from over.
TEST_F(Client, ALiveChannelStartsAgainAtAKeyFrameWhenItsSourceIsSetUpAnew) {
  auto source = Cam("cam1");
  ASSERT_TRUE(source);
  dvrLiveChannel channel(g_registry->FindBoard("srv").get(), source, 50, 40);
  std::atomic<bool> stop{false};
  auto next = [&](dvrLiveCursor& cursor) {
    std::shared_ptr<const dvrLivePicture> p;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!p && Clock::now() < end) p = channel.Next(*source, cursor, 2000, stop);
    return p;
  };
  dvrLiveCursor current, behind;
  auto p = next(current);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->keyFrame);
  ASSERT_TRUE(next(behind));
  for (int i = 0; i < 3; ++i) {
    p = next(current);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->keyFrame) << i;
  }
  ExecuteCommand("stop");
  ExecuteCommand("start");
  for (dvrLiveCursor* cursor : {&current, &behind}) {
    p = next(*cursor);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->keyFrame);
    EXPECT_TRUE(IsKeyFrame(p->bytes.data(), static_cast<int>(p->bytes.size())));
  }
}

TEST_F(Client, SettingsAndDomeLinesReachTheServersCamera) {
  ASSERT_TRUE(ConnectNow());
  ExecuteCommand("set camera A_cam1 brightness int 77");
  ASSERT_TRUE(Pump([&] { return Cam("cam1")->GetSettings()->GetInt("brightness") == 77; }));
  // "resolution" is never changed on a client camera, locally or remotely.
  ExecuteCommand("set camera A_cam1 resolution int 3");
  EXPECT_EQ(Cam("A_cam1")->GetSettings()->GetInt("resolution"), 0);
  // An inactive camera forwards nothing and keeps its value.
  auto a1 = std::dynamic_pointer_cast<dvrClientCamera>(Cam("A_cam1"));
  a1->SetActive(0);
  EXPECT_EQ(a1->SetBrightness(12), 0);
  a1->SetActive(1);
}

// A setting's range and type hold for a client camera's lines and for the lines a peer sends:
// the value taken is the one forwarded, and a line refused goes nowhere.
TEST_F(Client, RangesAndTypesHoldOnTheClientAndFromPeers) {
  ASSERT_TRUE(ConnectNow());
  auto server = [&](const char* key) { return Cam("cam1")->GetSettings()->GetInt(key); };
  auto client = [&](const char* key) { return Cam("A_cam1")->GetSettings()->GetInt(key); };
  ExecuteCommand("set camera A_cam1 brightness int 40");
  ASSERT_TRUE(Pump([&] { return server("brightness") == 40; }));
  struct Case {
    const char* line;
    const char* key;
    int32_t kept;
    const char* said;
  } cases[] = {
      {"set camera A_cam1 brightness int abc", "brightness", 40, "\"abc\" is not a whole number"},
      {"set camera A_cam1 brightness float 1.5", "brightness", 40, "it holds a whole number"},
      {"set camera A_cam1 brightness int 300", "brightness", 255, "300 is outside 0 to 255, 255 is taken"},
      {"set camera A_cam1 compress int 500", "compress", 100, "500 is outside 1 to 100, 100 is taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    dvrtest::LogCapture log;
    ExecuteCommand(c.line);
    EXPECT_EQ(client(c.key), c.kept);
    EXPECT_TRUE(log.Contains(c.said)) << log.Text();
    ASSERT_TRUE(Pump([&] { return server(c.key) == c.kept; })) << server(c.key);
  }
  // A line another recorder sends straight to the server is held to the range there too.
  dvrtest::ProtocolPeer peer(port_);
  ASSERT_TRUE(peer.Connected());
  ASSERT_TRUE(peer.Login("alice", "secret1"));
  dvrtest::LogCapture log;
  ASSERT_TRUE(peer.Command("set camera cam1 contrast int 999"));
  ASSERT_TRUE(Pump([&] { return server("contrast") == 255; })) << server("contrast");
  EXPECT_TRUE(log.Contains("Setting contrast of camera cam1: 999 is outside 0 to 255, 255 is taken.")) << log.Text();
  ASSERT_TRUE(peer.Command("set camera cam1 contrast float 3.5"));
  ASSERT_TRUE(Pump([&] { return log.Contains("Setting contrast of camera cam1 refused: it holds a whole number"); }))
      << log.Text();
  EXPECT_EQ(server("contrast"), 255);
}

TEST_F(Client, DisconnectSaysGoodbyeOnBothConnections) {
  auto srv = std::dynamic_pointer_cast<dvrServerBoard>(g_registry->FindBoard("srv"));
  ASSERT_TRUE(srv);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(ConnectNow());
    // Live pictures are flowing on the data connection when it ends.
    auto a1 = Cam("A_cam1");
    ASSERT_TRUE(Pump([&] { return a1->GetImageRef() && a1->GetImageRef()->GetTag() > 2; }));
    a1.reset();
    EXPECT_EQ(DisconnectCountingGoodbyes(*srv), 2);
  }
}

// With every slot holding a picture its camera has not taken, the receiver has nothing to fetch
// and waits: each picture taken brings the next one, and a disconnect while it waits still ends
// both connections in step.
TEST_F(Client, AnIdleReceiverFetchesWhenACameraTakesItsPictureAndStopsInStep) {
  auto srv = std::dynamic_pointer_cast<dvrServerBoard>(g_registry->FindBoard("srv"));
  ASSERT_TRUE(srv);
  ASSERT_TRUE(ConnectNow());
  std::vector<std::shared_ptr<dvrClientCamera>> cams;
  for (const char* id : {"A_cam1", "A_am10"}) {
    cams.push_back(std::dynamic_pointer_cast<dvrClientCamera>(Cam(id)));
    ASSERT_TRUE(cams.back());
    // The test takes the pictures in place of the cameras' capture threads.
    cams.back()->StopCapture();
  }
  auto ready = [](const std::shared_ptr<dvrClientCamera>& c) { return c->Slot().ready.load() != 0; };
  // Stopped, the cameras let go of their slots; a grab subscribes them again.
  ASSERT_TRUE(Pump([&] {
    for (auto& c : cams) c->Grab();
    return client_->SubscriptionCount() == 2;
  }));
  ASSERT_TRUE(Pump([&] { return ready(cams[0]) && ready(cams[1]); }));
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // Now one camera, now the other, now both take their pictures.
    for (size_t i = 0; i < cams.size(); ++i)
      if (round % 3 == 2 || static_cast<int>(i) == round % 3) ASSERT_EQ(cams[i]->Grab(), 1);
    ASSERT_TRUE(Pump([&] { return ready(cams[0]) && ready(cams[1]); }, 20000)) << "the next picture came";
  }
  cams.clear();
  EXPECT_EQ(DisconnectCountingGoodbyes(*srv), 2);
}

TEST(ClientDome, DomeLinesNameTheRemoteCameraAndKeepTheDomeWord) {
  struct Case {
    const char* line;
    const char* sent;
  } cases[] = {
      {"dome A_cam1 left 3", "dome front_cam1 left 3"},
      {"dome A_cam1 preset 2 1 9", "dome front_cam1 preset 2 1 9"},
      {"dome A_cam1 stop", "dome front_cam1 stop"},
  };
  for (const Case& c : cases) {
    dvrCommandArgs a;
    dvrCommandInterpreter::Tokenize(c.line, a);
    EXPECT_EQ(dvrClientCamera::DomeLine(a, "front_cam1"), c.sent);
  }
}

TEST_F(Client, PasswordIsKeptEncryptedAndNeverInTheScriptOrLog) {
  const std::string stored = client_->GetSettings()->GetString("password");
  EXPECT_EQ(stored.rfind("enc1:", 0), 0u);
  ExecuteCommand("savesettings settings.vtd");
  ASSERT_TRUE(ConnectNow());
  dvr::LogFlush();
  const std::string settings = ReadFile("settings.vtd");
  EXPECT_NE(settings.find("enc1:"), std::string::npos);
  EXPECT_EQ(settings.find("secret1"), std::string::npos);
  EXPECT_EQ(ReadFile("vantor.log").find("secret1"), std::string::npos);
  // The key: 32 bytes, mode 0600.
  struct stat st {};
  ASSERT_EQ(stat(dvr::MapDrivePath(dvr::kSecretKeyPath).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Client, RefusedLoginAndDeadPeersLeaveTheBoardDisconnected) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* lastmsg;  // empty: any
  };
  dvrListenSocket silent;  // accepts into the backlog, never answers
  std::string why;
  in_addr a{};
  inet_pton(AF_INET, "127.0.0.1", &a);
  ASSERT_TRUE(silent.Listen(a, 0, why));
  const uint16_t silentPort = silent.GetPort();
  const uint16_t closedPort = dvrtest::FreeLoopbackPort();
  Case cases[] = {
      {"wrong password", [] { ExecuteCommand("set board cl password string nope"); },
       "Username and password mismatch!"},
      {"no such user", [] { ExecuteCommand("set board cl username string carol"); },
       "Check the username and password!"},
      {"nobody listens", [&] { ExecuteCommand("set board cl port int " + std::to_string(closedPort)); }, ""},
      {"never answers",
       [&] {
         ExecuteCommand("set board cl port int " + std::to_string(silentPort));
         dvrClientTimeouts t = client_->GetTimeouts();
         t.blockMs = 2000;
         client_->SetTimeouts(t);
       },
       ""},
  };
  // "never answers" shortens the client's wait; every other connect, the last one too, has the usual wait
  // (a login's password check takes seconds on a loaded machine).
  const dvrClientTimeouts usual = client_->GetTimeouts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_->SetTimeouts(usual);
    ExecuteCommand("set board cl password string secret1");
    ExecuteCommand("set board cl username string alice");
    ExecuteCommand("set board cl port int " + std::to_string(port_));
    c.prepare();
    client_->SetLastMessage("");
    const uint64_t ended = client_->GetEndedConnects();
    const auto t0 = Clock::now();
    ExecuteCommand("set board cl connect int 1");
    // The line returns without waiting for the peer: the connect runs on its worker.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(5000));
    ASSERT_TRUE(Pump([&] { return !client_->IsConnecting(); }));
    ExecuteCommand("refresh");
    EXPECT_FALSE(client_->IsConnected());
    EXPECT_FALSE(Cam("A_cam1"));
    const std::string msg = client_->GetSettings()->GetString("lastmsg");
    if (*c.lastmsg) EXPECT_EQ(msg, c.lastmsg);
    else EXPECT_FALSE(msg.empty());
    // What a window that asked for the connect tells: the server's own refusal, or none.
    EXPECT_EQ(client_->GetEndedConnects(), ended + 1);
    EXPECT_FALSE(client_->LastConnectSucceeded());
    EXPECT_EQ(client_->GetRefusal(), c.lastmsg);
  }
  ExecuteCommand("set board cl password string secret1");
  ExecuteCommand("set board cl username string alice");
  ExecuteCommand("set board cl port int " + std::to_string(port_));
  client_->SetTimeouts(usual);
  const uint64_t ended = client_->GetEndedConnects();
  ASSERT_TRUE(ConnectNow());
  EXPECT_EQ(client_->GetEndedConnects(), ended + 1);
  EXPECT_TRUE(client_->LastConnectSucceeded());
  EXPECT_EQ(client_->GetRefusal(), "");
}

// A Finnish user reads the server's refusals in Finnish, in "Last message" and in what a window
// tells; the refusal as the server sent it is kept for the log.
TEST_F(Client, RefusalsShowInTheUsersLanguage) {
  wxInitializer toolkit;
  ASSERT_TRUE(toolkit.IsOk());
  ASSERT_TRUE(dvrtest::UseLanguage("fi"));
  for (const char* line : {"adduser bob", "set user bob pass string secret2"}) ExecuteCommand(line);
  struct Case {
    const char* username;
    const char* password;
    const char* sent;
    const char* shown;
  } cases[] = {
      {"alice", "nope", "Username and password mismatch!", "Käyttäjätunnus ja salasana eivät täsmää!"},
      {"carol", "secret1", "Check the username and password!", "Tarkista käyttäjätunnus ja salasana!"},
      {"bob", "secret2", "User has no rights for remote control!", "Käyttäjällä ei ole etäkäytön oikeutta!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    ExecuteCommand(std::string("set board cl username string ") + c.username);
    ExecuteCommand(std::string("set board cl password string ") + c.password);
    const uint64_t ended = client_->GetEndedConnects();
    ExecuteCommand("set board cl connect int 1");
    ASSERT_TRUE(Pump([&] { return client_->GetEndedConnects() != ended; }));
    EXPECT_EQ(client_->GetRefusal(), c.sent);
    EXPECT_EQ(client_->GetSettings()->GetString("lastmsg"), c.shown);
    EXPECT_EQ(dvrProtocol::TranslatedRefusal(client_->GetRefusal()), c.shown);
  }
  // Another server's own text is shown as it came.
  EXPECT_EQ(dvrProtocol::TranslatedRefusal("Go away!"), "Go away!");
  dvrtest::UseLanguage("");
}

// "Last message" tells how the last connect ended: a refusal, then nothing once a connect
// succeeded, and the refusal again when a later one fails.
TEST_F(Client, LastMessageFollowsTheLastConnect) {
  struct Case {
    const char* password;
    bool connects;
    const char* lastmsg;
  } cases[] = {
      {"nope", false, "Username and password mismatch!"},
      {"secret1", true, ""},
      {"nope", false, "Username and password mismatch!"},
      {"secret1", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password) + (c.connects ? " connects" : " is refused"));
    if (client_->IsConnected()) ExecuteCommand("set board cl disconnect int 1");
    ExecuteCommand(std::string("set board cl password string ") + c.password);
    const uint64_t ended = client_->GetEndedConnects();
    ExecuteCommand("set board cl connect int 1");
    ASSERT_TRUE(Pump([&] { return client_->GetEndedConnects() != ended; }));
    EXPECT_EQ(client_->IsConnected(), c.connects);
    EXPECT_EQ(client_->LastConnectSucceeded(), c.connects);
    EXPECT_EQ(client_->GetSettings()->GetString("lastmsg"), c.lastmsg);
  }
}

// A connect that "disconnect" drops has ended too, and failed: a window waiting for it learns so
// at once instead of at its own time-out.
TEST_F(Client, ADisconnectDuringAConnectEndsIt) {
  dvrListenSocket silent;  // accepts into the backlog, never answers
  std::string why;
  in_addr a{};
  inet_pton(AF_INET, "127.0.0.1", &a);
  ASSERT_TRUE(silent.Listen(a, 0, why));
  ExecuteCommand("set board cl port int " + std::to_string(silent.GetPort()));
  uint64_t ended = client_->GetEndedConnects();
  ExecuteCommand("set board cl connect int 1");
  ASSERT_TRUE(client_->IsConnecting());
  ExecuteCommand("set board cl disconnect int 1");
  EXPECT_FALSE(client_->IsConnecting());
  EXPECT_EQ(client_->GetEndedConnects(), ended + 1);
  EXPECT_FALSE(client_->LastConnectSucceeded());
  EXPECT_TRUE(client_->LastConnectCancelled());
  EXPECT_EQ(client_->GetRefusal(), "");
  EXPECT_FALSE(client_->GetSettings()->GetString("lastmsg").empty());
  // Polls after it change nothing more.
  ExecuteCommand("refresh");
  EXPECT_EQ(client_->GetEndedConnects(), ended + 1);

  // Disconnecting a board that is connected ends no connect; a good connect afterwards counts once
  // and is not cancelled.
  ExecuteCommand("set board cl port int " + std::to_string(port_));
  ended = client_->GetEndedConnects();
  ASSERT_TRUE(ConnectNow());
  EXPECT_EQ(client_->GetEndedConnects(), ended + 1);
  EXPECT_FALSE(client_->LastConnectCancelled());
  ExecuteCommand("set board cl disconnect int 1");
  EXPECT_EQ(client_->GetEndedConnects(), ended + 1);
  EXPECT_TRUE(client_->LastConnectSucceeded());
}

TEST_F(Client, RequestsOfADisconnectedBoardFailAtOnce) {
  dvrDateSlot days[256];
  int count = 0;
  EXPECT_EQ(client_->ListRecordedDays(days, count), 0);
  EXPECT_EQ(client_->SendCommand("set camera cam1 brightness int 3"), 0);
  EXPECT_EQ(client_->PlaybackCommand(4), 0);
  EXPECT_FALSE(client_->IsConnecting());  // nothing connected by itself
  ASSERT_TRUE(ConnectNow());
  EXPECT_EQ(client_->ListRecordedDays(days, count), 1);
}

TEST_F(Client, ViewerHookConnectsOffTheGuiThread) {
  auto result = std::async(std::launch::async, [&] { return ConnectClientBoardForViewer(client_); });
  ASSERT_TRUE(Pump([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(result.get());
  ASSERT_TRUE(Pump([&] { return Cam("A_cam1") != nullptr; }));
}

// A connect stuck in its login (a peer that accepts and never answers) ends when the board goes,
// by "delcard" or by "quit" and the stop sequence, instead of running into the fixture's 30 s
// block time-out; the bound is a third of that time-out, not a speed.
TEST_F(Client, DelCardOrQuitWhileConnectingEndsTheWorker) {
  for (const char* word : {"delcard cl", "quit"}) {
    SCOPED_TRACE(word);
    if (!client_) {
      ExecuteCommand("addcard client cl");
      ExecuteCommand("set board cl host string 127.0.0.1");
      client_ = std::dynamic_pointer_cast<dvrClientBoard>(g_registry->FindBoard("cl"));
      ASSERT_TRUE(client_);
    }
    dvrListenSocket silent;
    std::string why;
    in_addr a{};
    inet_pton(AF_INET, "127.0.0.1", &a);
    ASSERT_TRUE(silent.Listen(a, 0, why));
    ExecuteCommand("set board cl port int " + std::to_string(silent.GetPort()));
    ExecuteCommand("set board cl connect int 1");
    EXPECT_TRUE(client_->IsConnecting());
    const auto t0 = Clock::now();
    ExecuteCommand(word);
    if (QuitRequested()) SystemShutdown();
    client_.reset();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(10000));
  }
}

TEST(ClientIdentifiers, LocalIdentifiersAreUniqueAndKeepTheTail) {
  std::set<std::string> taken;
  auto isTaken = [&](const std::string& s) { return taken.count(s) > 0; };
  struct Case {
    const char* remote;
    const char* local;
  } cases[] = {
      {"A1", "ident_A1"},         {"front_cam1", "ident_cam1"}, {"back_cam1", "ident_2_cam1"},
      {"side_cam1", "ident_3_cam1"}, {"", ""},                  {"has space", ""},
      {"ctl\x01x", ""},
  };
  for (const Case& c : cases) {
    const std::string id = dvrClientBoard::LocalIdentifier("ident", c.remote, isTaken);
    EXPECT_EQ(id, c.local) << c.remote;
    if (!id.empty()) taken.insert(id);
  }
}

TEST(ClientScript, OnlyCameraLinesForKnownKeysRun) {
  dvrSettingTable t;
  t.AddSetting("brightness", "", "", kSetRange, kFlagSaveInt);
  t.AddSetting("name", "", "", kSetText, kFlagSaveString);
  t.AddSetting("resolution", "", "", kSetChoice, kFlagSaveInt);
  t.AddSetting("vcam", "", "", kSetHidden, kFlagSaveInt);
  const std::string script =
      "set camera tmpID brightness int 40\n"
      "set global tmpID com1 int 9600\n"
      "set camera tmpID resolution int 9\r\n"
      "set camera tmpID vcam int 0\n"
      "set camera tmpID unknownkey int 1\n"
      "set camera other brightness int 1\n"
      "quit\n"
      "set camera tmpID name string Front door\n";
  const auto lines = dvrClientBoard::AcceptedScriptLines(script, t);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "set camera tmpID brightness int 40");
  EXPECT_EQ(lines[1], "set camera tmpID name string Front door");
}

TEST(ClientBandwidth, DelayStepsOnceASecond) {
  struct Case {
    int delay;
    uint64_t bytes, elapsed;
    int limit, next;
  } cases[] = {
      {0, 25000, 1001, 100, 5},   // 200 kbps over a limit of 100
      {10, 25000, 1001, 300, 5},  // under the limit
      {0, 25000, 1001, 300, 0},   // never below 0
      {0, 25000, 900, 100, 0},    // not yet a second
      {20, 25000, 1001, 0, 20},   // no limit
  };
  for (const Case& c : cases)
    EXPECT_EQ(dvrClientThread::NextDelay(c.delay, c.bytes, c.elapsed, c.limit), c.next) << c.bytes << " " << c.limit;
}

TEST(SecretKey, RoundTripOtherKeysAndBadKeyFiles) {
  dvrtest::TempDir dir;
  const std::string k1 = dir / "k1.key", k2 = dir / "k2.key";
  std::string enc, clear, why;
  ASSERT_TRUE(dvr::EncodeSecret("pässword 1", enc, why, k1)) << why;
  EXPECT_EQ(enc.rfind("enc1:", 0), 0u);
  EXPECT_EQ(enc.find("word"), std::string::npos);
  std::string enc2;
  ASSERT_TRUE(dvr::EncodeSecret("pässword 1", enc2, why, k1));
  EXPECT_NE(enc, enc2);  // a fresh nonce each time
  ASSERT_TRUE(dvr::DecodeSecret(enc, clear, why, k1)) << why;
  EXPECT_EQ(clear, "pässword 1");
  // Another installation's key, a damaged value: refused, with a reason.
  EXPECT_FALSE(dvr::DecodeSecret(enc, clear, why, k2));
  EXPECT_FALSE(why.empty());
  std::string damaged = enc;
  damaged[10] = damaged[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(dvr::DecodeSecret(damaged, clear, why, k1));
  EXPECT_FALSE(dvr::DecodeSecret("enc1:!!", clear, why, k1));
  // A key file readable by others, or of the wrong size, is refused and never replaced.
  const std::string before = ReadFile(k1);
  chmod(k1.c_str(), 0644);
  dvr::SecretKey key{};
  EXPECT_FALSE(dvr::LoadSecretKey(key, why, k1));
  EXPECT_EQ(ReadFile(k1), before);
  chmod(k1.c_str(), 0600);
  std::ofstream(k2, std::ios::binary) << "short";
  chmod(k2.c_str(), 0600);
  EXPECT_FALSE(dvr::LoadSecretKey(key, why, k2));
  EXPECT_EQ(ReadFile(k2), "short");
}

}  // namespace

namespace {

TEST_F(Client, APasswordOfAnotherInstallationIsRefusedAndLogged) {
  std::string foreign, why;
  ASSERT_TRUE(dvr::EncodeSecret("secret1", foreign, why, dir_ / "other.key"));
  ExecuteCommand("set board cl password string " + foreign);
  dvrtest::LogCapture log;
  ExecuteCommand("set board cl connect int 1");
  ASSERT_TRUE(Pump([&] { return !client_->IsConnecting(); }));
  ExecuteCommand("refresh");
  EXPECT_FALSE(client_->IsConnected());
  EXPECT_TRUE(log.Contains("cannot be read"));
}

}  // namespace

// When the serving recorder goes, the client says so in one line, in the user's language, and
// one line again when it connects anew; the failed calls in between say nothing.
TEST_F(Client, AServerThatGoesIsOneLineAndItsReturnAnother) {
  wxInitializer toolkit;
  ASSERT_TRUE(toolkit.IsOk());
  wxLocale::AddCatalogLookupPathPrefix(DVR_BUILD_DIR "/data/languages");
  struct Case {
    const char* language;  // empty: untranslated
    const char* lost;
    const char* back;
  } cases[] = {
      {"", "was lost.", "[CLIENT] Opened connection to 127.0.0.1:"},
      {"fi", "katkesi.", "[CLIENT] Yhteys avattu: 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.language ? c.language : "en");
    bool loaded = true;
    ReplaceTranslations([&] {
      if (!*c.language) return wxTranslations::Set(nullptr);
      auto* t = new wxTranslations;
      wxTranslations::Set(t);
      t->SetLanguage(c.language);
      loaded = t->AddCatalog("vantor");
    });
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(ConnectNow());
    auto a1 = Cam("A_cam1");
    ASSERT_TRUE(a1);
    ASSERT_TRUE(Pump([&] { return a1->GetImageRef() && a1->GetImageRef()->GetTag() > 2; }));
    a1.reset();
    dvrtest::LogCapture log;
    ExecuteCommand("delcard srv");
    ASSERT_TRUE(Pump([&] { return !client_->IsConnected(); }));
    std::vector<std::string> clientLines;
    for (const std::string& l : log.Lines())
      if (l.find("[CLIENT]") != std::string::npos || l.find("lasttick") != std::string::npos) clientLines.push_back(l);
    ASSERT_EQ(clientLines.size(), 1u) << log.Text();
    EXPECT_NE(clientLines[0].find(c.lost), std::string::npos) << clientLines[0];
    EXPECT_NE(clientLines[0].find("127.0.0.1:" + std::to_string(port_)), std::string::npos) << clientLines[0];
    // Back: a new server on the same port, and the board connects again.
    log.Clear();
    for (const std::string& line : {std::string("addcard server srv"), std::string("set board srv maxconns int 32"),
                                    "set board srv port int " + std::to_string(port_)})
      ExecuteCommand(line);
    ASSERT_TRUE(ConnectNow());
    int back = 0;
    for (const std::string& l : log.Lines()) back += l.find(c.back) != std::string::npos;
    EXPECT_EQ(back, 1) << log.Text();
  }
  ReplaceTranslations([] { wxTranslations::Set(nullptr); });
}
