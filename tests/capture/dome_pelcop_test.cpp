/*
 * Drives the Pelco-P dome driver directly on a port whose device path comes from a DVR_COMn
 * variable, here a pseudo-terminal, and compares every byte reaching the line with a telegram
 * built independently from the byte layout. The DomeLine fixture opens one dome at address 1 on
 * port 2. Its Next helper runs an operation and then sends a marker telegram, so each operation's
 * bytes end at a known point and an operation that sends nothing reads back as empty. Other tests
 * cover BuildTelegram and SpeedByte alone, shared and reopened ports, the do-nothing base dvrDome,
 * the CreateDomeDriver factory and RunDomeCommand's word handling.
 */
#include "capture/dome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/interpreter.h"
#include "core/serial_ports.h"
#include "platform/serial_port.h"
#include "tests/support/pty.h"
#include "tests/support/test_support.h"

namespace {

using dvrtest::Bytes;

using dvrtest::Pty;

// Sets an environment variable for its own lifetime. The destructor removes the variable rather
// than restoring any earlier value.
class EnvVar {
 public:
  EnvVar(const std::string& name, const std::string& value) : name_(name) { setenv(name.c_str(), value.c_str(), 1); }
  ~EnvVar() { unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

// The expected telegram, written out from the byte layout: start, address - 1, four data bytes,
// end, and the XOR of the seven bytes before it.
Bytes Telegram(int address, int d1, int d2, int d3, int d4) {
  // Worked example for address 1 moving right at 50: the bytes are A0 00 00 02 1F 00 AF. Then
  // A0^AF = 0F, 0F^02 = 0D and 0D^1F = 12, so the checksum is 0x12, as the KnownAnswers row
  // expects. Address 0 would wrap to 0xFF here, so rows for the default address pass 1.
  Bytes t = {0xA0, static_cast<unsigned char>(address - 1), static_cast<unsigned char>(d1),
             static_cast<unsigned char>(d2), static_cast<unsigned char>(d3), static_cast<unsigned char>(d4), 0xAF};
  unsigned char x = 0;
  for (unsigned char b : t) x ^= b;
  t.push_back(x);
  return t;
}

// Sent after each row (a focus speed no row uses), so a row that sends nothing shows as nothing.
const Bytes kMarker = Telegram(1, 0, 39, 0, 0xEE);

class DomeLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 2 is never configured in this fixture, so Open has to open it itself. Every row needs
    // that Open to return 1.
    ASSERT_TRUE(pty_.Ok());
    env_ = std::make_unique<EnvVar>("DVR_COM2", pty_.path());
    dome_ = std::make_unique<dvrPelcoPDome>(&ports_);
    ASSERT_EQ(dome_->Open(2, 1), 1);
  }
  // What the next operation put on the line: its telegram, or the marker when it sent nothing.
  Bytes Next(const std::function<void()>& op) {
    op();
    dome_->SetFocusSpeed(0xEE);
    // Telegrams are eight bytes each. If the first eight are the marker, op sent nothing.
    // Otherwise the next eight must be the marker, which fails an op that sent more or fewer than
    // one telegram.
    Bytes first = pty_.Read(8);
    if (first == kMarker) return {};
    Bytes marker = pty_.Read(8);
    EXPECT_EQ(marker, kMarker);
    return first;
  }

  // Members are destroyed in reverse order. So dome_ goes before the ports_ it points to, and the
  // pseudo-terminal outlives the variable that names it.
  Pty pty_;
  std::unique_ptr<EnvVar> env_;
  dvrSerialPorts ports_;
  std::unique_ptr<dvrPelcoPDome> dome_;
};

TEST(PelcoPTelegram, KnownAnswers) {
  struct Case {
    const char* name;
    int address, d1, d2, d3, d4;
    Bytes bytes;
  } cases[] = {
      {"pan left, address 1, speed byte 0x20", 1, 0, 4, 0x20, 0, {0xA0, 0x00, 0x00, 0x04, 0x20, 0x00, 0xAF, 0x2B}},
      {"move right at 50", 1, 0, 2, 0x1F, 0, {0xA0, 0x00, 0x00, 0x02, 0x1F, 0x00, 0xAF, 0x12}},
      {"stop, address 1", 1, 0, 0, 0, 0, {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAF, 0x0F}},
      {"address 256", 256, 0, 0, 0, 0, {0xA0, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xAF, 0xF0}},
      {"stop, address 0 (the default) as address 1", 0, 0, 0, 0, 0, {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAF, 0x0F}},
  };
  for (const auto& c : cases) {
    uint8_t out[8] = {};
    ASSERT_TRUE(dvrPelcoPDome::BuildTelegram(c.address, c.d1, c.d2, c.d3, c.d4, out)) << c.name;
    EXPECT_EQ(Bytes(out, out + 8), c.bytes) << c.name;
  }
  // BuildTelegram answers true for addresses 0..256, with 0 encoded like 1. It refuses 257 and -1.
  uint8_t out[8] = {};
  for (int address : {257, -1}) EXPECT_FALSE(dvrPelcoPDome::BuildTelegram(address, 0, 0, 0, 0, out)) << address;
}

TEST(PelcoPTelegram, SpeedByteIsLimitedAndScaled) {
  struct Case {
    int speed, byte;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {50, 31}, {-50, 31}, {51, 32}, {100, 63}, {-100, 63}, {150, 63}, {-150, 63},
               {2147483647, 63}, {-2147483647 - 1, 63}};
  // The rows fit the magnitude times 63 over 100, rounded down and limited to 63: 50 gives 31.5,
  // so 31, and 51 gives 32.13, so 32. The sign is dropped, and both int extremes still give 63.
  for (const auto& c : cases) EXPECT_EQ(dvrPelcoPDome::SpeedByte(c.speed), c.byte) << c.speed;
}

// Every operation's telegram, byte for byte on the line.
TEST_F(DomeLine, EveryOperationSendsItsTelegram) {
  struct Case {
    const char* name;
    std::function<void(dvrPelcoPDome&)> op;
    Bytes bytes;
  } cases[] = {
      {"pan right", [](dvrPelcoPDome& d) { d.Pan(51); }, Telegram(1, 0, 2, 32, 0)},
      {"pan left", [](dvrPelcoPDome& d) { d.Pan(-51); }, {0xA0, 0x00, 0x00, 0x04, 0x20, 0x00, 0xAF, 0x2B}},
      {"tilt positive agrees with move", [](dvrPelcoPDome& d) { d.Tilt(100); }, Telegram(1, 0, 16, 0, 63)},
      {"tilt negative agrees with move", [](dvrPelcoPDome& d) { d.Tilt(-50); }, Telegram(1, 0, 8, 0, 31)},
      {"move right", [](dvrPelcoPDome& d) { d.Move(50, 0, 0); }, {0xA0, 0x00, 0x00, 0x02, 0x1F, 0x00, 0xAF, 0x12}},
      {"move stop", [](dvrPelcoPDome& d) { d.Move(0, 0, 0); }, Telegram(1, 0, 0, 0, 0)},
      {"move limited", [](dvrPelcoPDome& d) { d.Move(-150, 100, -1); }, Telegram(1, 0, 84, 63, 63)},
      {"move up, zoom in", [](dvrPelcoPDome& d) { d.Move(0, 20, 5); }, Telegram(1, 0, 16 | 32, 0, 12)},
      {"move down-right", [](dvrPelcoPDome& d) { d.Move(10, -10, 0); }, Telegram(1, 0, 2 | 8, 6, 6)},
      {"iris open", [](dvrPelcoPDome& d) { d.Iris(1); }, Telegram(1, 4, 0, 0, 0)},
      {"iris close", [](dvrPelcoPDome& d) { d.Iris(-3); }, Telegram(1, 8, 0, 0, 0)},
      {"focus positive", [](dvrPelcoPDome& d) { d.Focus(1); }, Telegram(1, 2, 0, 0, 0)},
      {"focus negative", [](dvrPelcoPDome& d) { d.Focus(-1); }, Telegram(1, 1, 0, 0, 0)},
      {"zoom in", [](dvrPelcoPDome& d) { d.Zoom(1); }, Telegram(1, 0, 32, 0, 0)},
      {"zoom out", [](dvrPelcoPDome& d) { d.Zoom(-1); }, Telegram(1, 0, 64, 0, 0)},
      {"store preset 1", [](dvrPelcoPDome& d) { d.StorePreset(1); }, Telegram(1, 0, 3, 0, 1)},
      {"store preset 255", [](dvrPelcoPDome& d) { d.StorePreset(255); }, Telegram(1, 0, 3, 0, 255)},
      {"store preset, second entry", [](dvrPelcoPDome& d) { d.StorePresetAlias(10); }, Telegram(1, 0, 3, 0, 10)},
      {"go to preset 3", [](dvrPelcoPDome& d) { d.GotoPreset(3); }, Telegram(1, 0, 7, 0, 3)},
      {"go to preset 255", [](dvrPelcoPDome& d) { d.GotoPreset(255); }, Telegram(1, 0, 7, 0, 255)},
      {"go to preset 33", [](dvrPelcoPDome& d) { d.GotoPreset33(); }, Telegram(1, 0, 7, 0, 33)},
      {"go to preset 34", [](dvrPelcoPDome& d) { d.GotoPreset34(); }, Telegram(1, 0, 7, 0, 34)},
      {"set auxiliary", [](dvrPelcoPDome& d) { d.SetAuxiliary(); }, Telegram(1, 0, 9, 0, 0)},
      {"clear auxiliary", [](dvrPelcoPDome& d) { d.ClearAuxiliary(); }, Telegram(1, 0, 11, 0, 0)},
      {"remote reset", [](dvrPelcoPDome& d) { d.RemoteReset(); }, Telegram(1, 0, 15, 0, 0)},
      {"zone start", [](dvrPelcoPDome& d) { d.SetZoneStart(4); }, Telegram(1, 0, 17, 0, 4)},
      {"zone end", [](dvrPelcoPDome& d) { d.SetZoneEnd(4); }, Telegram(1, 0, 19, 0, 4)},
      {"write character", [](dvrPelcoPDome& d) { d.WriteChar(7, 'Z'); }, Telegram(1, 0, 21, 7, 'Z')},
      {"write line feed", [](dvrPelcoPDome& d) { d.WriteChar(0x0A, 0x0A); }, Telegram(1, 0, 21, 0x0A, 0x0A)},
      {"write carriage return", [](dvrPelcoPDome& d) { d.WriteChar(0x0D, 0x0D); }, Telegram(1, 0, 21, 0x0D, 0x0D)},
      {"write XON XOFF", [](dvrPelcoPDome& d) { d.WriteChar(0x11, 0x13); }, Telegram(1, 0, 21, 0x11, 0x13)},
      {"write NUL and FF", [](dvrPelcoPDome& d) { d.WriteChar(0x00, 0xFF); }, Telegram(1, 0, 21, 0x00, 0xFF)},
      {"zone scan on", [](dvrPelcoPDome& d) { d.ZoneScan(1); }, Telegram(1, 0, 27, 0, 0)},
      {"zone scan off", [](dvrPelcoPDome& d) { d.ZoneScan(0); }, Telegram(1, 0, 29, 0, 0)},
      {"pattern start", [](dvrPelcoPDome& d) { d.SetPatternStart(); }, Telegram(1, 0, 31, 0, 0)},
      {"pattern stop", [](dvrPelcoPDome& d) { d.SetPatternStop(); }, Telegram(1, 0, 33, 0, 0)},
      {"run pattern", [](dvrPelcoPDome& d) { d.RunPattern(); }, Telegram(1, 0, 35, 0, 0)},
      {"zoom speed", [](dvrPelcoPDome& d) { d.SetZoomSpeed(2); }, Telegram(1, 0, 37, 0, 2)},
      {"focus speed", [](dvrPelcoPDome& d) { d.SetFocusSpeed(3); }, Telegram(1, 0, 39, 0, 3)},
      {"camera on", [](dvrPelcoPDome& d) { d.CameraPower(1); }, Telegram(1, 32, 0, 0, 0)},
      {"camera off", [](dvrPelcoPDome& d) { d.CameraPower(0); }, Telegram(1, 0, 0, 0, 0)},
  };
  // In these rows pan speed goes in d3 and tilt speed in d4, with direction bits in d2: 2 right, 4
  // left, 8 negative tilt, 16 positive tilt, 32 zoom in, 64 zoom out. So Move(-150, 100, -1) sets
  // 4|16|64 = 84, with both speeds limited to 63. Iris, focus and camera power use d1 instead, and
  // camera off sends the same all-zero telegram as a stop.
  for (const auto& c : cases) EXPECT_EQ(Next([&] { c.op(*dome_); }), c.bytes) << c.name;
}

// What sends nothing: zero directions, presets outside 1..255, screen values outside a byte.
TEST_F(DomeLine, RefusedOperationsSendNothing) {
  struct Case {
    const char* name;
    std::function<int(dvrPelcoPDome&)> op;
  } cases[] = {
      {"pan 0", [](dvrPelcoPDome& d) { return d.Pan(0); }},
      {"tilt 0", [](dvrPelcoPDome& d) { return d.Tilt(0); }},
      {"iris 0", [](dvrPelcoPDome& d) { return d.Iris(0); }},
      {"focus 0", [](dvrPelcoPDome& d) { return d.Focus(0); }},
      {"zoom 0", [](dvrPelcoPDome& d) { return d.Zoom(0); }},
      {"store preset 0", [](dvrPelcoPDome& d) { return d.StorePreset(0); }},
      {"store preset 256", [](dvrPelcoPDome& d) { return d.StorePreset(256); }},
      {"go to preset 256", [](dvrPelcoPDome& d) { return d.GotoPreset(256); }},
      {"go to preset 0", [](dvrPelcoPDome& d) { return d.GotoPreset(0); }},
      {"go to preset -1", [](dvrPelcoPDome& d) { return d.GotoPreset(-1); }},
      {"character at 256", [](dvrPelcoPDome& d) { return d.WriteChar(256, 'A'); }},
      {"character at -1", [](dvrPelcoPDome& d) { return d.WriteChar(-1, 'A'); }},
      {"character 256", [](dvrPelcoPDome& d) { return d.WriteChar(0, 256); }},
      {"zone 300", [](dvrPelcoPDome& d) { return d.SetZoneStart(300); }},
      {"zoom speed -1", [](dvrPelcoPDome& d) { return d.SetZoomSpeed(-1); }},
  };
  for (const auto& c : cases) {
    // result starts at 1. The later check that it became 0 therefore proves the op returned 0 and
    // did not merely skip the assignment.
    int result = 1;
    EXPECT_TRUE(Next([&] { result = c.op(*dome_); }).empty()) << c.name;
    EXPECT_EQ(result, 0) << c.name;
  }
}

// Addresses outside 0..256 would wrap onto another dome (257 would steer dome 1): refused, and
// logged once however often the pointer sends.
TEST_F(DomeLine, AddressOutsideTheRangeIsRefusedAndLoggedOnce) {
  struct Case {
    int address;
  } cases[] = {{257}, {-1}, {513}};
  for (const auto& c : cases) {
    dvrPelcoPDome other(&ports_);
    // Open accepts any address and returns 1 once the port is open. The refusal comes with each
    // send.
    EXPECT_EQ(other.Open(2, c.address), 1);
    dvrtest::LogCapture log;
    EXPECT_TRUE(Next([&] {
                  for (int i = 0; i < 5; ++i) EXPECT_EQ(other.Move(10, 0, 0), 0);
                  other.GotoPreset(3);
                }).empty())
        << c.address;
    // Only log lines holding both the dome tag and the address count. Five moves and a preset must
    // add up to exactly one such line.
    int lines = 0;
    for (const auto& l : log.Lines())
      if (l.find("[DOME CONTROL]") != std::string::npos && l.find(std::to_string(c.address)) != std::string::npos)
        ++lines;
    EXPECT_EQ(lines, 1) << c.address;
  }
  // The edges of the range are sent; 0, every camera's default, steers the dome at address 1.
  dvrPelcoPDome last(&ports_);
  last.Open(2, 256);
  last.Move(0, 0, 0);
  EXPECT_EQ(pty_.Read(8), Telegram(256, 0, 0, 0, 0));
  dvrPelcoPDome first(&ports_);
  first.Open(2, 0);
  EXPECT_EQ(first.Move(50, 0, 0), 1);
  EXPECT_EQ(pty_.Read(8), Telegram(1, 0, 2, 0x1F, 0));
}

// Several domes at different addresses share one port; opening never reconfigures an open port.
TEST_F(DomeLine, DomesShareAnOpenPortWithoutReopeningIt) {
  // The port is configured at 4800 first. Both domes must leave that speed alone and write to the
  // same line, their telegrams arriving in call order.
  ASSERT_EQ(ports_.Configure(2, dvrSerialPorts::kKindDevice, 4800), 1);
  dvrPelcoPDome a(&ports_), b(&ports_);
  EXPECT_EQ(a.Open(2, 3), 1);
  EXPECT_EQ(b.Open(2, 4), 1);
  EXPECT_EQ(ports_.GetSpeed(2), 4800);
  a.GotoPreset(1);
  b.GotoPreset(2);
  Bytes both = Telegram(3, 0, 7, 0, 1);
  Bytes second = Telegram(4, 0, 7, 0, 2);
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(pty_.Read(16), both);
}

// A dome on a closed port opens it at 9600 bit/s.
TEST(DomeOpen, ClosedPortIsOpenedAtTheDomeSpeed) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  EnvVar env("DVR_COM5", pty.path());
  dvrSerialPorts ports;
  dvrPelcoPDome dome(&ports);
  EXPECT_EQ(dome.IsOpen(), 0);
  EXPECT_EQ(dome.Open(5, 2), 1);
  EXPECT_EQ(dome.IsOpen(), 1);
  EXPECT_EQ(ports.IsOpen(5), 1);
  dvr::SerialLineSettings s;
  // The settings are read back from the pseudo-terminal's slave side: 9600 bit/s, raw, 8 data
  // bits, no parity, one stop bit.
  ASSERT_TRUE(dvr::SerialReadLineSettings(pty.slave(), &s));
  EXPECT_EQ(s.speed, 9600);
  EXPECT_TRUE(s.raw && s.dataBits == 8 && !s.parity && s.stopBits == 1);
  dome.Pan(-51);
  EXPECT_EQ(pty.Read(8), Telegram(2, 0, 4, 32, 0));
}

// A dome whose port device is missing does not count its port as open; once the device is
// there, the dome's next telegram opens it and goes out.
TEST(DomeOpen, MissingDeviceIsRetriedOnUse) {
  dvrtest::TempDir dir;
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  dvrSerialPorts ports;
  dvrPelcoPDome dome(&ports);
  {
    // The path names a file that does not exist in the fresh temporary directory, so Open fails
    // and the move has no port to write to.
    EnvVar env("DVR_COM4", dir / "unplugged");
    EXPECT_EQ(dome.Open(4, 1), 0);
    EXPECT_EQ(ports.IsOpen(4), 0);
    EXPECT_EQ(dome.Move(0, 0, 0), 0);
  }
  // The inner variable was unset when its scope ended. This one points port 4 at the
  // pseudo-terminal, and the next send opens the port by itself.
  EnvVar env("DVR_COM4", pty.path());
  EXPECT_EQ(dome.GotoPreset(9), 1);
  EXPECT_EQ(pty.Read(8), Telegram(1, 0, 7, 0, 9));
  EXPECT_EQ(ports.IsOpen(4), 1);
}

TEST(DomeDriver, BaseDriverDoesNothing) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  EnvVar env("DVR_COM8", pty.path());
  dvrSerialPorts ports;
  dvrDome d(&ports);
  EXPECT_EQ(d.IsOpen(), 0);
  // Every operation of the base driver must return 0, so the sum is 0. The port is never opened
  // either.
  int sent = d.Pan(10) + d.Tilt(10) + d.Move(1, 1, 1) + d.Iris(1) + d.Focus(1) + d.Zoom(1) + d.StorePreset(1) +
             d.StorePresetAlias(1) + d.GotoPreset(1) + d.GotoPreset33() + d.GotoPreset34() + d.SetAuxiliary() +
             d.ClearAuxiliary() + d.RemoteReset() + d.SetZoneStart(1) + d.SetZoneEnd(1) + d.WriteChar(1, 'a') +
             d.ClearScreen() + d.ZoneScan(1) + d.SetPatternStart() + d.SetPatternStop() + d.RunPattern() +
             d.SetZoomSpeed(1) + d.SetFocusSpeed(1);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(ports.IsOpen(8), 0);
}

TEST(DomeDriver, FactoryFollowsTheDomeType) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  EnvVar env("DVR_COM9", pty.path());
  struct Case {
    int type;
    bool exists, pelco, portOpen;
  } cases[] = {{0, true, false, false}, {1, true, true, true}, {2, false, false, false}, {7, true, false, false}};
  for (const auto& c : cases) {
    // A fresh port table for each row keeps one row's open port from showing in the next.
    dvrSerialPorts ports;
    std::unique_ptr<dvrDome> d = CreateDomeDriver(c.type, 9, 3, &ports);
    EXPECT_EQ(d != nullptr, c.exists) << c.type;
    EXPECT_EQ(dynamic_cast<dvrPelcoPDome*>(d.get()) != nullptr, c.pelco) << c.type;
    EXPECT_EQ(ports.IsOpen(9) == 1, c.portOpen) << c.type;
    if (c.pelco) {
      EXPECT_EQ(d->GetPort(), 9);
      EXPECT_EQ(d->GetAddress(), 3);
    }
  }
}

// The "dome" line's words on a driver, as the camera hands them over.
TEST_F(DomeLine, DomeCommandWordsProduceTheirTelegrams) {
  struct Case {
    const char* line;
    Bytes bytes;
    const char* logged;  // a text the log must hold, or null
  } cases[] = {
      {"dome cam ptz 50 0 0", {0xA0, 0x00, 0x00, 0x02, 0x1F, 0x00, 0xAF, 0x12}, nullptr},
      {"dome cam PTZ -150 100 -1", Telegram(1, 0, 84, 63, 63), nullptr},
      {"dome cam ptz 0 0 0", Telegram(1, 0, 0, 0, 0), nullptr},
      {"dome cam ptz 99999999999 -99999999999 0", Telegram(1, 0, 2 | 8, 63, 63), nullptr},
      {"dome cam ptz +20 0 -3", Telegram(1, 0, 2 | 64, 12, 0), nullptr},
      {"dome cam ptz abc 0 0", {}, "`abc' is not a number"},
      {"dome cam ptz 10 20", {}, "is not a number"},
      {"dome cam ptz 10 20 5x", {}, "`5x' is not a number"},
      {"dome cam preset goto 3", Telegram(1, 0, 7, 0, 3), nullptr},
      {"dome cam Preset Store 5", Telegram(1, 0, 3, 0, 5), nullptr},
      {"dome cam preset goto 256", {}, "256"},
      {"dome cam preset store 0", {}, nullptr},
      {"dome cam preset goto three", {}, "`three' is not a number"},
      {"dome cam preset forget 3", {}, nullptr},
      {"dome cam text clear", Telegram(1, 0, 23, 0, 0), nullptr},
      {"dome cam text set 4 A", Telegram(1, 0, 21, 4, 'A'), nullptr},
      {"dome cam text set 39 Zebra", Telegram(1, 0, 21, 39, 'Z'), nullptr},
      {"dome cam text set 5  ", Telegram(1, 0, 21, 5, ' '), nullptr},
      {"dome cam text set 300 A", {}, "300"},
      {"dome cam text scroll", {}, nullptr},
      {"dome cam focus 1", {}, "[DOME CONTROL] Unhandled dome command `focus'."},
  };
  for (const auto& c : cases) {
    dvrCommandArgs args;
    dvrCommandInterpreter::Tokenize(c.line, args);
    dvrtest::LogCapture log;
    int result = 0;
    EXPECT_EQ(Next([&] { result = RunDomeCommand(dome_.get(), args); }), c.bytes) << c.line;
    // Every row returns 1, even when its words are refused. Numbers beyond an int are limited like
    // speeds (2|8 with 63 and 63), and a leading + is accepted while trailing letters are not. For
    // "text set", only the first character of the text word goes out.
    EXPECT_EQ(result, 1) << c.line;
    if (c.logged) {
      EXPECT_TRUE(log.Contains(c.logged)) << c.line;
    }
  }
}

TEST(DomeCommand, WithoutDriverFails) {
  dvrCommandArgs args;
  dvrCommandInterpreter::Tokenize("dome cam ptz 1 2 3", args);
  // Only a null driver makes RunDomeCommand fail. The default-constructed base driver below still
  // logs the unknown word and returns 1.
  EXPECT_EQ(RunDomeCommand(nullptr, args), 0);
  dvrDome none;
  dvrCommandInterpreter::Tokenize("dome cam focus 1", args);
  dvrtest::LogCapture log;
  EXPECT_EQ(RunDomeCommand(&none, args), 1);
  EXPECT_TRUE(log.Contains("[DOME CONTROL] Unhandled dome command `focus'."));
}

}  // namespace
