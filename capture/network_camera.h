// Cameras that deliver JPEG snapshots over HTTP through the HTTP board: the Axis camera builds
// its snapshot address from host, port, camera type, resolution and quality; the URL camera
// fetches any address that answers with a JPEG picture.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "capture/camera.h"

class dvrBoard;
class dvrHttpBoard;
class dvrSettingTable;

// The value that makes every snapshot address differ from the one before: the low 32 bits of the
// local-time millisecond clock, as a signed number.
int32_t SnapshotClockValue();

class dvrAxisCamera : public dvrCamera {
 public:
  dvrAxisCamera(std::shared_ptr<dvrBoard> board, int frameRate);
  ~dvrAxisCamera() override;

  // Stores the input; the HTTP board's inputs are shared, never claimed.
  int Attach(int input) override;
  int Grab() override;
  void BuildResolutionChoices() override;
  void BuildFormatChoices() override;

  // The snapshot address of the settings at the given clock value.
  static std::string BuildAddress(const dvrSettingTable& settings, int32_t clock);
};

class dvrURLCamera : public dvrCamera {
 public:
  dvrURLCamera(std::shared_ptr<dvrBoard> board, int frameRate);
  ~dvrURLCamera() override;

  int Attach(int input) override;
  // Fetches once, then pauses "delay" seconds on the capture thread (a stop cuts the pause).
  int Grab() override;

  static std::string BuildAddress(std::string_view url, int32_t clock);
};
