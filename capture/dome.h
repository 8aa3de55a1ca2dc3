// Dome drivers: pan-tilt-zoom cameras steered over a serial line.
#pragma once
#include <cstdint>
#include <memory>

class dvrSerialPorts;
struct dvrCommandArgs;

// The base driver: every steering operation does nothing, so it serves a camera without a dome.
// Operations give 1 when a telegram went out whole, else 0.
class dvrDome {
 public:
  // Address 0 is every camera's default and goes out as address 1 does.
  static constexpr int kMinAddress = 0;
  static constexpr int kMaxAddress = 256;
  static constexpr int kMaxSpeed = 100;

  // ports: the serial ports to write to; null means the recorder's one instance.
  explicit dvrDome(dvrSerialPorts* ports = nullptr);
  virtual ~dvrDome();
  dvrDome(const dvrDome&) = delete;
  dvrDome& operator=(const dvrDome&) = delete;

  // Stores port and address; opens the port as a device at 9600 bit/s unless it is open already.
  // Result: whether the port is open. A port that another dome opened is shared, never reopened.
  virtual int Open(int port, int address);
  virtual void Close();
  virtual int IsOpen();
  virtual int Pan(int speed);
  virtual int Tilt(int speed);
  virtual int Move(int pan, int tilt, int zoom);
  virtual int Iris(int direction);
  virtual int Focus(int direction);
  virtual int Zoom(int direction);
  virtual int StorePreset(int preset);
  virtual int StorePresetAlias(int preset);  // the same as StorePreset
  virtual int GotoPreset(int preset);
  virtual int GotoPreset33();
  virtual int GotoPreset34();
  virtual int SetAuxiliary();
  virtual int ClearAuxiliary();
  virtual int RemoteReset();
  virtual int SetZoneStart(int zone);
  virtual int SetZoneEnd(int zone);
  virtual int WriteChar(int position, int character);
  virtual int ClearScreen();
  virtual int ZoneScan(int on);
  virtual int SetPatternStart();
  virtual int SetPatternStop();
  virtual int RunPattern();
  virtual int SetZoomSpeed(int speed);
  virtual int SetFocusSpeed(int speed);

  // Telegrams to an address outside 1..256 are refused when they are sent.
  void SetAddress(int address);
  int GetAddress() const { return address_; }
  int GetPort() const { return port_; }

 protected:
  dvrSerialPorts* Ports() const;
  // False for an address outside 1..256, logged once per address so a drag does not flood the log.
  bool CheckAddress(int address);

  int port_ = 0;  // 1..16, 0 while unset
  int address_ = 0;

 private:
  dvrSerialPorts* ports_;
  int refusedAddress_ = 0;
  bool refusedLogged_ = false;
};

// The Pelco-P protocol: every operation is one 8-byte telegram
// A0, address - 1, data 1..4, AF, XOR of the first seven bytes.
class dvrPelcoPDome : public dvrDome {
 public:
  static constexpr int kTelegramSize = 8;

  explicit dvrPelcoPDome(dvrSerialPorts* ports = nullptr);

  int IsOpen() override;
  int Pan(int speed) override;
  int Tilt(int speed) override;
  int Move(int pan, int tilt, int zoom) override;
  int Iris(int direction) override;
  int Focus(int direction) override;
  int Zoom(int direction) override;
  int StorePreset(int preset) override;
  int StorePresetAlias(int preset) override;
  int GotoPreset(int preset) override;
  int GotoPreset33() override;
  int GotoPreset34() override;
  int SetAuxiliary() override;
  int ClearAuxiliary() override;
  int RemoteReset() override;
  int SetZoneStart(int zone) override;
  int SetZoneEnd(int zone) override;
  int WriteChar(int position, int character) override;
  int ClearScreen() override;
  int ZoneScan(int on) override;
  int SetPatternStart() override;
  int SetPatternStop() override;
  int RunPattern() override;
  int SetZoomSpeed(int speed) override;
  int SetFocusSpeed(int speed) override;
  virtual int CameraPower(int on);

  // Builds one telegram and writes it to the dome's port. 0 when the address is outside 1..256,
  // the port is not open or the write fell short.
  int SendCommand(int address, uint8_t data1, uint8_t data2, uint8_t data3, uint8_t data4);

  // The telegram bytes alone; false (nothing filled) for an address outside 1..256.
  static bool BuildTelegram(int address, uint8_t data1, uint8_t data2, uint8_t data3, uint8_t data4,
                            uint8_t out[kTelegramSize]);
  // A speed limited to -100..100 as the telegram's speed byte: |speed| * 63 / 100.
  static uint8_t SpeedByte(int speed);

 private:
  int SendPreset(uint8_t command, int preset, const char* what);
  int SendByteArgument(uint8_t command, int value, const char* what);
};

// The driver for a camera's "dometype": 1 Pelco-P (opened on port and address), 2 none (null,
// no driver exists for it), anything else the base driver that does nothing (not opened).
std::unique_ptr<dvrDome> CreateDomeDriver(int type, int port, int address, dvrSerialPorts* ports = nullptr);

// Carries out a tokenized "dome" line on a camera's driver: parameter 1 the camera (not read),
// parameter 2 the dome word ("ptz", "preset", "text"), parameters 3 to 5 its arguments.
// 0 without a driver; 1 whenever a driver exists (also for words it does not know, which it logs).
int RunDomeCommand(dvrDome* dome, const dvrCommandArgs& args);
