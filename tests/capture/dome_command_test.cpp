// "dome" lines through the interpreter, the registry and a camera, out on a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/system/wiring.h"
#include "core/serial_ports.h"
#include "core/system.h"
#include "tests/support/pty.h"
#include "tests/support/test_support.h"

namespace {

using dvrtest::Bytes;

using dvrtest::Pty;

// Builds the expected telegram for addresses 1..256. The address goes out less one, so address 3
// is sent as 0x02, and the last byte is the XOR of the seven bytes before it.
Bytes Telegram(int address, int d1, int d2, int d3, int d4) {
  Bytes t = {0xA0, static_cast<unsigned char>(address - 1), static_cast<unsigned char>(d1),
             static_cast<unsigned char>(d2), static_cast<unsigned char>(d3), static_cast<unsigned char>(d4), 0xAF};
  unsigned char x = 0;
  for (unsigned char b : t) x ^= b;
  t.push_back(x);
  return t;
}

class DomeLines : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pseudo-terminal must be usable before DVR_COM2 names it. The subsystems are installed
    // and started before any line runs, and the camera then gets a Pelco-P dome (type 1) on port 2
    // at address 3.
    ASSERT_TRUE(pty_.Ok());
    setenv("DVR_COM2", pty_.path().c_str(), 1);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    ResetQuitRequest();
    InstallSubsystems();
    SystemStart();
    ExecuteCommand("set global global com2 int 9600");
    ExecuteCommand("addcard null nb");
    ExecuteCommand("addcamera nb 0 lobbycam");
    ExecuteCommand("set camera lobbycam dometype int 1");
    ExecuteCommand("set camera lobbycam domecom int 2");
    ExecuteCommand("set camera lobbycam domeaddr int 3");
  }
  void TearDown() override {
    // g_serialPorts can be null at this point, hence the check. The working directory and DVR_COM2
    // are put back only after shutdown.
    SystemShutdown();
    if (g_serialPorts) g_serialPorts->Disable(2);
    ResetQuitRequest();
    std::filesystem::current_path(old_);
    unsetenv("DVR_COM2");
  }
  Pty pty_;
  dvrtest::TempDir dir_;
  std::filesystem::path old_;
};

TEST_F(DomeLines, PelcoPCameraSendsTheTelegramsOfItsLines) {
  ASSERT_TRUE(pty_.Drain(200).empty());  // creating and opening a dome sends nothing
  struct Case {
    const char* line;
    Bytes bytes;
  } cases[] = {
      {"dome lobbycam ptz 50 0 0", Telegram(3, 0, 2, 0x1F, 0)},
      {"dome lobby ptz -51 0 0", Telegram(3, 0, 4, 0x20, 0)},
      {"dome lobbycam ptz 0 40 -2", Telegram(3, 0, 16 | 64, 0, 25)},
      {"dome lobbycam ptz 0 0 0", Telegram(3, 0, 0, 0, 0)},
      {"dome lobbycam preset goto 3", Telegram(3, 0, 7, 0, 3)},
      {"dome lobbycam preset store 12", Telegram(3, 0, 3, 0, 12)},
      {"dome lobbycam preset goto 256", {}},
      {"dome lobbycam text set 0 H", Telegram(3, 0, 21, 0, 'H')},
      {"dome lobbycam text clear", Telegram(3, 0, 23, 0, 0)},
      {"dome lobbycam ptz left 0 0", {}},
  };
  // Each row's bytes are drained before the next line runs, so a row that sends nothing expects an
  // empty read. A tilt of 40 gives a speed byte of 25, and "lobby" steers lobbycam, as its row
  // expects.
  for (const auto& c : cases) {
    ExecuteCommand(c.line);
    EXPECT_EQ(pty_.Drain(200), c.bytes) << c.line;
  }
}

// A camera whose address was never set (older settings files hold none) steers dome 1.
TEST_F(DomeLines, ACameraLeftAtTheDefaultAddressSteersTheFirstDome) {
  // Only domecom and dometype are set, so domeaddr keeps its default of 0. That goes out as
  // address byte 0x00, the same as address 1.
  ExecuteCommand("addcamera nb 1 yardcam");
  ExecuteCommand("set camera yardcam domecom int 2");
  ExecuteCommand("set camera yardcam dometype int 1");
  ExecuteCommand("dome yardcam ptz 50 0 0");
  EXPECT_EQ(pty_.Drain(200), Telegram(1, 0, 2, 0x1F, 0));
}

TEST_F(DomeLines, UnknownDomeWordIsLogged) {
  dvrtest::LogCapture log;
  ExecuteCommand("dome lobbycam focus 1");
  EXPECT_TRUE(log.Contains("[DOME CONTROL] Unhandled dome command `focus'."));
  EXPECT_TRUE(pty_.Drain(200).empty());
}

TEST_F(DomeLines, DomeTypeDecidesWhetherAnythingIsSent) {
  struct Case {
    const char* type;
    Bytes bytes;
  } cases[] = {
      {"2", {}},  // no driver
      {"0", {}},  // the driver that does nothing
      {"1", Telegram(3, 0, 2, 6, 0)},
  };
  // The rows run in turn on one camera, so each set line changes the driver that the next dome
  // line uses. A pan speed of 10 gives a speed byte of 6.
  for (const auto& c : cases) {
    ExecuteCommand(std::string("set camera lobbycam dometype int ") + c.type);
    ExecuteCommand("dome lobbycam ptz 10 0 0");
    EXPECT_EQ(pty_.Drain(200), c.bytes) << c.type;
  }
}

TEST_F(DomeLines, ClosedComSettingIsReopenedByTheDomeOfTheNextSetLine) {
  // Setting com2 to 0 closes port 2 under the existing dome, which then sends nothing.
  ExecuteCommand("set global global com2 int 0");
  ASSERT_EQ(g_serialPorts->IsOpen(2), 0);
  ExecuteCommand("dome lobbycam ptz 10 0 0");
  EXPECT_TRUE(pty_.Drain(200).empty());
  // A dome that finds its port closed opens it when it is made.
  ExecuteCommand("set camera lobbycam domeaddr int 4");
  EXPECT_EQ(g_serialPorts->IsOpen(2), 1);
  ExecuteCommand("dome lobbycam ptz 10 0 0");
  // The address byte of 4 shows that the dome made again by the domeaddr line is the one sending.
  EXPECT_EQ(pty_.Drain(200), Telegram(4, 0, 2, 6, 0));
}

}  // namespace
