// The cameras on the capture boards' inputs: HiCap, XeCap and USBCap cameras, and the
// square-pixel camera that no board reports. Each fixes its picture sizes and formats, its
// frame-rate limits and picture defaults, and adds its board's own switches.
#pragma once
#include <atomic>
#include <memory>

#include "capture/camera.h"

class dvrHiCapCamera : public dvrCamera {
 public:
  dvrHiCapCamera(std::shared_ptr<dvrBoard> board, int frameRate);
  ~dvrHiCapCamera() override;
  int Grab() override;
  int SetSetting(const dvrCommandArgs& args) override;
  void BuildResolutionChoices() override;
  void BuildFormatChoices() override;
  void FollowVideoStandard() override;

 private:
  // Logs the input losing its signal and getting it back, once each time.
  void NoteSignal();
  std::atomic<int> signal_{1};
};

class dvrXeCapCamera : public dvrCamera {
 public:
  dvrXeCapCamera(std::shared_ptr<dvrBoard> board, int frameRate);
  ~dvrXeCapCamera() override;
  int GetMaxFrameRate() override;
  // Keeps every format choice (settings files hold the index); a format other than UYVY is
  // logged once while the camera is set up, since it can be neither shown nor recorded.
  int SetFormat(int choice) override;
  // Nothing until the camera runs.
  int Grab() override;
  int SetSetting(const dvrCommandArgs& args) override;
  void BuildResolutionChoices() override;
  void BuildFormatChoices() override;

 private:
  std::atomic<int> formatLogged_{0};
};

class dvrUSBCapCamera : public dvrCamera {
 public:
  dvrUSBCapCamera(std::shared_ptr<dvrBoard> board, int frameRate);
  ~dvrUSBCapCamera() override;
  int GetMaxFrameRate() override;
  int Grab() override;
};

class dvrSquareCamera : public dvrCamera {
 public:
  dvrSquareCamera(std::shared_ptr<dvrBoard> board, int frameRate);
  ~dvrSquareCamera() override;
  void BuildResolutionChoices() override;
  void BuildFormatChoices() override;
};
