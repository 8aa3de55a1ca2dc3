// The USBCap device, a one-input USB capture device, on the maker's library ComArtUSB. The
// library drives one device per process.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/maker_board.h"

class dvrUSBCapBoard : public dvrMakerBoard {
 public:
  static constexpr size_t kDriverBufferBytes = 0x20000;
  static constexpr int kTableWords = 7;

  dvrUSBCapBoard();
  ~dvrUSBCapBoard() override;

  int Probe() override;
  int Open() override;
  int Reset() override;
  int StartCapture() override;
  int StopCapture() override;
  int GetInputCount() override;
  int HasSignal(int input) override;
  int GetAlarmInputCount() override;
  int GetOutputCount() override;
  int SetBrightness(int input, int value) override;
  int SetContrast(int input, int value) override;
  int SetSharpness(int input, int value) override;
  int SetColor(int input, int value) override;
  int GetCameraModel(int input) override;
  int GetImage(int input, dvrImageBuffers* buffers) override;
  const char* GetTypeName() override;
  // Waits for the device's next picture into a picture of the table's size (without the
  // picture lock), then copies it into the buffers' current picture when they hold that size.
  // 1 for a picture, 0 for none.
  virtual int WaitImage(int input, dvrImageBuffers* buffers, uint8_t* driverBuffer);

  // The capture table of the present settings: width, height, 3, frame rate, format of input 0,
  // "inputtype", "videostd" (both 0 or 1).
  void BuildTable(int32_t table[kTableWords]);
  static int WidthOf(int resolution);
  static int HeightOf(int resolution);

  int IsOpen() const { return open_.load(); }

 private:
  int Control(int32_t (*call)(int32_t), int value);

  std::atomic<int32_t> open_{0};
  // The table the running capture was started with (what the device's pictures hold).
  std::atomic<int32_t> startedWidth_{0};
  std::atomic<int32_t> startedHeight_{0};
  // Handed to every wait; the device keeps using it until it is stopped.
  std::unique_ptr<uint8_t[]> driverBuffer_;
  std::mutex pictureMutex_;  // the picture below, for the one capture thread
  std::vector<uint8_t> picture_;
};
