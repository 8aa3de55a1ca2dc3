/*
 * Checks the numbered serial ports. Each port takes its device path from a DVR_COMn environment
 * variable, or falls back to /dev/ttyS(n-1). Most tests point port 2 at a pseudo-terminal through
 * the SerialPty fixture, configure it, write bytes and read them back from the master side. They
 * then read the slave's termios to check the line settings. Other tests cover refused port
 * numbers, failed opens and their retry, exclusive opening, flushing the receive queue before a
 * write, the timeout on a stalled line, and reconfiguration racing with writes. The last fixture
 * runs the whole start sequence so that a global com2 setting drives port 2.
 */
#include "core/serial_ports.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/system/wiring.h"
#include "core/system.h"
#include "platform/serial_port.h"
#include "tests/support/pty.h"
#include "tests/support/test_support.h"

namespace {

using dvrtest::Bytes;

using dvrtest::Pty;

// Sets an environment variable for the life of the object. The destructor puts back the earlier
// value, or removes the variable if it had none, so a redirected port path does not reach later
// tests.
class EnvVar {
 public:
  EnvVar(const std::string& name, const std::string& value) : name_(name) {
    const char* old = getenv(name.c_str());
    // getenv returns non-null for a variable set to an empty string, so an empty earlier value is
    // restored rather than removed.
    if (old) old_ = old, had_ = true;
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Passes a byte vector to dvrSerialPorts::Write and returns the count it reports; the tests
// compare that count with the vector size or with 0.
int Write(dvrSerialPorts& ports, int n, const Bytes& b) {
  return ports.Write(n, b.data(), static_cast<int>(b.size()));
}

// Maps a bit rate to its termios speed code, or to 0 when the switch has none. For example, 14400
// gives 0, and the caller then skips the raw termios speed check.
speed_t SpeedConstant(int bps) {
  switch (bps) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
  }
}

// When the variable is set, its value is the path. When it is unset or empty, port n becomes
// /dev/ttyS(n-1), for example port 16 becomes /dev/ttyS15.
TEST(SerialPath, EnvironmentNamesTheDeviceElseTtyS) {
  {
    EnvVar v("DVR_COM5", "/tmp/somewhere");
    EXPECT_EQ(dvr::SerialDevicePath(5), "/tmp/somewhere");
  }
  // The variable is unset here so that a value already in the machine's environment cannot hide
  // the fallback.
  unsetenv("DVR_COM1");
  EXPECT_EQ(dvr::SerialDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(dvr::SerialDevicePath(16), "/dev/ttyS15");
  EnvVar empty("DVR_COM3", "");
  EXPECT_EQ(dvr::SerialDevicePath(3), "/dev/ttyS2");
}

// Every port starts closed, with kind 0 and speed 9600. Numbers 0, 17, -1 and 1000 are refused by
// Configure, IsOpen, OpenPort and Write, while Disable still returns 1 for them.
TEST(SerialPorts, StartClosedAndRefuseNumbersOutsideTheRange) {
  dvrSerialPorts ports;
  for (int n = 1; n <= dvrSerialPorts::kPortCount; ++n) {
    EXPECT_EQ(ports.IsOpen(n), 0) << n;
    EXPECT_EQ(ports.GetKind(n), 0) << n;
    EXPECT_EQ(ports.GetSpeed(n), 9600) << n;
  }
  struct Case {
    int n;
  } cases[] = {{0}, {17}, {-1}, {1000}};
  for (const auto& c : cases) {
    EXPECT_EQ(ports.Configure(c.n, 1, 4800), 0) << c.n;
    EXPECT_EQ(ports.IsOpen(c.n), 0) << c.n;
    EXPECT_EQ(ports.OpenPort(c.n), 0) << c.n;
    EXPECT_EQ(ports.Disable(c.n), 1) << c.n;
    const unsigned char b = 1;
    EXPECT_EQ(ports.Write(c.n, &b, 1), 0) << c.n;
  }
  // The refused Configure calls asked for 4800; this loop shows that no real port took that speed.
  for (int n = 1; n <= dvrSerialPorts::kPortCount; ++n) EXPECT_EQ(ports.GetSpeed(n), 9600) << n;
}

// With kind 0 the port has no device: Configure returns 1 and the port counts as open, but a write
// sends 0 bytes. The second ClosePort returns 0 because nothing is left to close.
TEST(SerialPorts, KindWithoutDeviceCountsOpenAndWritesNothing) {
  dvrSerialPorts ports;
  EXPECT_EQ(ports.Configure(4, 0, 9600), 1);
  EXPECT_EQ(ports.IsOpen(4), 1);
  EXPECT_EQ(Write(ports, 4, {1, 2, 3}), 0);
  EXPECT_EQ(ports.ClosePort(4), 1);
  EXPECT_EQ(ports.ClosePort(4), 0);
}

// Creates a fresh pseudo-terminal for each test and points port 2 at it. env_ is declared after
// pty_, so the variable is restored before the pty is destroyed.
class SerialPty : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the pty could not be made, this fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(pty_.Ok());
    env_ = std::make_unique<EnvVar>("DVR_COM2", pty_.path());
  }
  Pty pty_;
  std::unique_ptr<EnvVar> env_;
};

// Every byte value goes out as it is: no CR/LF translation, no XON/XOFF, no stripping.
TEST_F(SerialPty, BytesArriveExactlyAsWritten) {
  Bytes all;
  // Builds all 256 byte values in ascending order for the last case.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<unsigned char>(i));
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"line feed", {0x0A}},
      {"carriage return", {0x0D}},
      {"CR LF", {0x0D, 0x0A}},
      {"XON XOFF", {0x11, 0x13}},
      {"NUL and FF", {0x00, 0xFF}},
      {"erase and kill characters", {0x7F, 0x15, 0x08, 0x03, 0x04, 0x1A}},
      {"pan left telegram", {0xA0, 0x00, 0x00, 0x04, 0x20, 0x00, 0xAF, 0x2B}},
      {"every value", all},
  };
  dvrSerialPorts ports;
  ASSERT_EQ(ports.Configure(2, 1, 9600), 1);
  for (const auto& c : cases) {
    EXPECT_EQ(Write(ports, 2, c.bytes), static_cast<int>(c.bytes.size())) << c.name;
    // The read takes exactly the written count. An empty Drain afterwards shows that no byte was
    // doubled or expanded, for example LF turned into CR LF.
    EXPECT_EQ(pty_.Read(c.bytes.size()), c.bytes) << c.name;
    EXPECT_TRUE(pty_.Drain().empty()) << c.name;
  }
}

// For each offered speed, the same port is reconfigured and the slave's termios is checked. It
// must show 8 data bits, no parity, one stop bit, no RTS/CTS or XON/XOFF, the receiver on and
// modem lines ignored. It must also have no canonical mode, echo, signals, output processing or
// input translation.
TEST_F(SerialPty, LineSettingsReadBackRaw8N1AtEachOfferedSpeed) {
  dvrSerialPorts ports;
  for (int bps : {1200, 2400, 4800, 9600, 14400, 38400, 57600, 115200}) {
    ASSERT_EQ(ports.Configure(2, 1, bps), 1) << bps;
    struct termios t {};
    ASSERT_EQ(tcgetattr(pty_.slave(), &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << bps;
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << bps;
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD)) << bps;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u) << bps;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << bps;
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u) << bps;
    // Only speeds with a termios constant are compared directly; for 14400 SpeedConstant gives 0
    // and this check is skipped.
    if (speed_t code = SpeedConstant(bps)) {
      EXPECT_EQ(cfgetospeed(&t), code) << bps;
      EXPECT_EQ(cfgetispeed(&t), code) << bps;
    }
    dvr::SerialLineSettings s;
    // SerialReadLineSettings turns termios back into numbers, so this check also covers 14400.
    ASSERT_TRUE(dvr::SerialReadLineSettings(pty_.slave(), &s));
    EXPECT_EQ(s.speed, bps);
    EXPECT_EQ(s.inputSpeed, bps);
    EXPECT_TRUE(s.raw && !s.flowControl && s.dataBits == 8 && !s.parity && s.stopBits == 1) << bps;
  }
}

// A port whose device cannot be opened is not open; the failure is logged once with the path and
// the reason, and the port is retried when it is written to or configured again.
TEST_F(SerialPty, FailedOpenIsNotOpenIsLoggedOnceAndIsRetried) {
  dvrtest::TempDir dir;
  // The name lies in a freshly made temp dir, so the open fails with ENOENT; the one log line must
  // name both the path and that reason.
  const std::string missing = dir / "no-such-tty";
  EnvVar bad("DVR_COM3", missing);
  dvrSerialPorts ports;
  dvrtest::LogCapture log;
  EXPECT_EQ(ports.Configure(3, 1, 4800), 0);
  EXPECT_EQ(ports.IsOpen(3), 0);
  // IsPending reports a port that is configured but still waiting for its device.
  EXPECT_EQ(ports.IsPending(3), 1);
  // Neither this write nor the explicit Retry may log the failure again; the loop below expects
  // exactly one line naming the path.
  EXPECT_EQ(Write(ports, 3, {1, 2}), 0);
  EXPECT_EQ(ports.Retry(3), 0);
  int failures = 0;
  for (const auto& l : log.Lines())
    if (l.find(missing) != std::string::npos) {
      ++failures;
      EXPECT_NE(l.find("No such file"), std::string::npos) << l;
    }
  EXPECT_EQ(failures, 1);

  // The device appears: the next write opens it at the configured speed and the bytes go out.
  EnvVar good("DVR_COM3", pty_.path());
  // The path is looked up again when the write retries, so the new variable is used without a new
  // Configure. The reopened port keeps the 4800 from the first Configure.
  EXPECT_EQ(Write(ports, 3, {0x0A, 0x00}), 2);
  EXPECT_EQ(pty_.Read(2), (Bytes{0x0A, 0x00}));
  EXPECT_EQ(ports.IsOpen(3), 1);
  EXPECT_EQ(ports.IsPending(3), 0);
  dvr::SerialLineSettings s;
  ASSERT_TRUE(dvr::SerialReadLineSettings(pty_.slave(), &s));
  EXPECT_EQ(s.speed, 4800);
}

// Configure must refuse a regular file, a directory and a negative speed. The file's content is
// read at the end to show that nothing was written into it.
TEST_F(SerialPty, RefusesWhatIsNotASerialDevice) {
  dvrtest::TempDir dir;
  const std::string file = dir / "page.vd";
  dvrtest::WriteFile(file, "recorded");
  struct Case {
    const char* name;
    std::string path;
    int speed;
  } cases[] = {
      {"regular file", file, 9600},
      {"directory", dir.path(), 9600},
      {"negative speed", pty_.path(), -9600},
  };
  for (const auto& c : cases) {
    EnvVar v("DVR_COM6", c.path);
    // Each case uses a new port set so that no state carries over between cases.
    dvrSerialPorts ports;
    EXPECT_EQ(ports.Configure(6, 1, c.speed), 0) << c.name;
    EXPECT_EQ(ports.IsOpen(6), 0) << c.name;
    EXPECT_EQ(Write(ports, 6, {0x0A}), 0) << c.name;
  }
  EXPECT_EQ(dvrtest::ReadFile(file), "recorded");
}

// The device is held exclusively: a second port, or a second set of ports, cannot open it.
TEST_F(SerialPty, DeviceIsOpenedExclusively) {
  // Port 7 is pointed at the same pty that port 2 already holds.
  EnvVar same("DVR_COM7", pty_.path());
  dvrSerialPorts ports, other;
  ASSERT_EQ(ports.Configure(2, 1, 9600), 1);
  dvrtest::LogCapture log;
  EXPECT_EQ(ports.Configure(7, 1, 9600), 0);
  EXPECT_EQ(other.Configure(2, 1, 9600), 0);
  // When the check fails, the message shows the first captured log line.
  EXPECT_TRUE(log.Contains("in use")) << (log.Lines().empty() ? "" : log.Lines()[0]);
  std::string error;
  // A plain SerialOpen outside any port set is also refused while port 2 holds the device.
  EXPECT_EQ(dvr::SerialOpen(pty_.path(), 9600, &error), -1);
  // Closing releases it.
  EXPECT_EQ(ports.Disable(2), 1);
  EXPECT_EQ(other.Configure(2, 1, 9600), 1);
}

// Reconfiguring closes the old device first (else the exclusive open of the new one would fail).
TEST_F(SerialPty, ConfigureAnOpenPortReopensItAtTheNewSpeed) {
  dvrSerialPorts ports;
  ASSERT_EQ(ports.Configure(2, 1, 9600), 1);
  ASSERT_EQ(ports.Configure(2, 1, 2400), 1);
  EXPECT_EQ(ports.IsOpen(2), 1);
  EXPECT_EQ(ports.GetSpeed(2), 2400);
  struct termios t {};
  ASSERT_EQ(tcgetattr(pty_.slave(), &t), 0);
  // The termios speed B2400 on the slave shows that the second Configure reached the device.
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
  EXPECT_EQ(Write(ports, 2, {0x0D, 0x0A}), 2);
  EXPECT_EQ(pty_.Read(2), (Bytes{0x0D, 0x0A}));
  EXPECT_TRUE(pty_.Drain().empty());
}

// A write before any Configure and a write after Disable both return 0. After Disable the port is
// not pending either, so the write does not reopen the device and the pty receives nothing.
TEST_F(SerialPty, WriteToAClosedPortSendsNothing) {
  dvrSerialPorts ports;
  EXPECT_EQ(Write(ports, 2, {0x55}), 0);
  ASSERT_EQ(ports.Configure(2, 1, 9600), 1);
  ASSERT_EQ(ports.Disable(2), 1);
  EXPECT_EQ(ports.IsOpen(2), 0);
  EXPECT_EQ(ports.IsPending(2), 0);
  EXPECT_EQ(Write(ports, 2, {0x55}), 0);
  EXPECT_TRUE(pty_.Drain().empty());
}

// What waits in the receive queue is dropped before each write.
TEST_F(SerialPty, WriteDiscardsTheReceiveQueueFirst) {
  dvrSerialPorts ports;
  ASSERT_EQ(ports.Configure(2, 1, 9600), 1);
  // Bytes written to the master arrive in the slave's input queue, which is the queue the port
  // reads from.
  ASSERT_EQ(::write(pty_.master(), "junk", 4), 4);
  int waiting = 0;
  // Polls FIONREAD every 10 ms, at most 100 times (about one second), until the pty has delivered
  // all four bytes.
  for (int i = 0; i < 100 && waiting == 0; ++i) {
    ioctl(pty_.slave(), FIONREAD, &waiting);
    if (!waiting) usleep(10000);
  }
  ASSERT_EQ(waiting, 4);
  EXPECT_EQ(Write(ports, 2, {0x01}), 1);
  // After the write the input queue must be empty, while the written byte still reaches the
  // master.
  ioctl(pty_.slave(), FIONREAD, &waiting);
  EXPECT_EQ(waiting, 0);
  EXPECT_EQ(pty_.Read(1), Bytes{0x01});
}

// A line that accepts nothing (output stopped) gives up at the deadline instead of blocking
// for ever, and the port works again once the line moves.
TEST_F(SerialPty, StalledLineGivesUpAtTheDeadline) {
  dvrSerialPorts ports;
  ASSERT_EQ(ports.Configure(2, 1, 9600), 1);
  // TCOOFF suspends output on the slave, so the master receives nothing and the port's write
  // cannot finish.
  ASSERT_EQ(tcflow(pty_.slave(), TCOOFF), 0);
  dvrtest::LogCapture log;
  // The stalled write reports 0 rather than a partial count, and it logs a timeout.
  EXPECT_EQ(Write(ports, 2, {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAF, 0x0F}), 0);
  EXPECT_TRUE(log.Contains("timed out"));
  ASSERT_EQ(tcflow(pty_.slave(), TCOON), 0);
  // Discards anything that reached the master once output resumed, so the next Read sees only the
  // new byte.
  pty_.Drain();
  EXPECT_EQ(Write(ports, 2, {0x0A}), 1);
  EXPECT_EQ(pty_.Read(1), Bytes{0x0A});
}

// Writes and reconfigurations from different threads never use a closed descriptor: a file
// opened in the gap (here standing in for a page file) never receives port bytes.
TEST_F(SerialPty, ConcurrentReconfigurationNeverWritesIntoAReusedDescriptor) {
  dvrtest::TempDir dir;
  // An empty ordinary file opened between each Disable and Configure. If a writer thread still
  // used the old descriptor number, its bytes would land in this file.
  const std::string victim = dir / "vtd0001.vd";
  dvrtest::WriteFile(victim, "");
  dvrSerialPorts ports;
  ASSERT_EQ(ports.Configure(2, 1, 9600), 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&] {
      const unsigned char b[8] = {0xA0, 0, 0, 0, 0, 0, 0xAF, 0x0F};
      while (!stop) ports.Write(2, b, 8);
    });
  // Keeps draining the master so that the writers do not block on a full pty.
  std::thread reader([&] {
    while (!stop) pty_.Drain();
  });
  // 3000 rounds alternate between 4800 and 9600, closing and reopening the device while four
  // threads write.
  for (int i = 0; i < 3000; ++i) {
    ports.Disable(2);
    // POSIX open returns the lowest free descriptor, so this open tends to take the number the
    // port has just released.
    int fd = ::open(victim.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ports.Configure(2, 1, i % 2 ? 9600 : 4800);
    if (fd >= 0) ::close(fd);
  }
  stop = true;
  for (auto& w : writers) w.join();
  reader.join();
  // The file must still be empty after all the rounds.
  EXPECT_EQ(dvrtest::ReadFile(victim), "");
}

// The global settings "com1".."com4" reach the ports made by the start sequence.
class SerialSettings : public SerialPty {
 protected:
  // The port path comes from SerialPty::SetUp before the start sequence creates the ports. The
  // sequence runs with a temp dir as the working directory so that its files land there.
  void SetUp() override {
    SerialPty::SetUp();
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    ResetQuitRequest();
    InstallSubsystems();
    SystemStart();
  }
  // Closes port 2 if the global port set still exists, then stops the system, clears the quit flag
  // and restores the working directory.
  void TearDown() override {
    if (g_serialPorts) g_serialPorts->Disable(2);
    SystemShutdown();
    ResetQuitRequest();
    std::filesystem::current_path(old_);
  }
  dvrtest::TempDir dir_;
  std::filesystem::path old_;
};

TEST_F(SerialSettings, GlobalComSettingOpensAndClosesThePort) {
  ASSERT_NE(g_serialPorts, nullptr);
  // Setting com2 to 14400 opens port 2 at that speed; setting it to 9600 reopens it at 9600.
  ExecuteCommand("set global global com2 int 14400");
  EXPECT_EQ(g_serialPorts->IsOpen(2), 1);
  dvr::SerialLineSettings s;
  ASSERT_TRUE(dvr::SerialReadLineSettings(pty_.slave(), &s));
  EXPECT_EQ(s.speed, 14400);
  EXPECT_TRUE(s.raw && !s.flowControl && s.dataBits == 8 && !s.parity && s.stopBits == 1);

  ExecuteCommand("set global global com2 int 9600");
  EXPECT_EQ(g_serialPorts->IsOpen(2), 1);
  const unsigned char telegram[8] = {0xA0, 0x00, 0x00, 0x04, 0x20, 0x00, 0xAF, 0x2B};
  EXPECT_EQ(g_serialPorts->Write(2, telegram, 8), 8);
  EXPECT_EQ(pty_.Read(8), Bytes(telegram, telegram + 8));
  struct termios t {};
  ASSERT_EQ(tcgetattr(pty_.slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));

  // Setting com2 to 0 closes port 2, after which writes return 0.
  ExecuteCommand("set global global com2 int 0");
  EXPECT_EQ(g_serialPorts->IsOpen(2), 0);
  EXPECT_EQ(g_serialPorts->Write(2, telegram, 8), 0);
  // Closed means released: another program may have the device now.
  std::string error;
  // A successful SerialOpen here shows that closing the port released the exclusive hold.
  int fd = dvr::SerialOpen(pty_.path(), 9600, &error);
  EXPECT_GE(fd, 0) << error;
  dvr::SerialClose(fd);
}

}  // namespace
