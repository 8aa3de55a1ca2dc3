// The board behind network cameras that deliver JPEG snapshots over HTTP. It has no hardware:
// its two inputs are the two kinds of network camera, and its one service is FetchImage.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "capture/board.h"
#include "platform/http_fetch.h"

class dvrCamera;

// A decoded picture: width * height * 3 bytes, R, G, B, rows top-down.
struct dvrRgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

class dvrHttpBoard : public dvrBoard {
 public:
  static constexpr int kInputAxis = 0;
  static constexpr int kInputUrl = 1;

  dvrHttpBoard();
  ~dvrHttpBoard() override;

  int Probe() override;
  int Open() override;
  int Reset() override;
  int StartCapture() override;
  int StopCapture() override;
  int GetInputCount() override;
  int HasSignal(int input) override;
  int GetCameraModel(int input) override;
  int ListFreeInputs(dvrFreeInputList& list) override;
  const char* GetTypeName() override;

  // Fetches the picture at url into the camera's current picture, resizing the buffers and
  // rebuilding the encoder when its size changed. 1 when the address answered with a body (the
  // picture changes only when that body was a JPEG picture within the size limits); 0 when it
  // gave none (unreachable, refused, timed out, cancelled, not an http or https address).
  // On the camera's capture thread the wait runs without its picture lock and ends when the
  // thread is asked to stop.
  virtual int FetchImage(std::string_view url, dvrCamera* camera);

  int IsOpen() const { return open_.load(); }
  void SetFetchLimits(const dvr::HttpFetchLimits& limits);
  dvr::HttpFetchLimits GetFetchLimits() const;

  // Width and height from a JPEG picture's frame header; false when data is not a JPEG picture
  // or ends before its frame header.
  static bool ReadJpegSize(const uint8_t* data, size_t size, int& width, int& height);
  // Decodes a JPEG picture of at most maxSide pixels a side; false (picture untouched) when it is
  // not one, is larger, or does not decode. With fitSide, a picture whose longer side exceeds it
  // comes out scaled to FitSize.
  static bool DecodeJpeg(const uint8_t* data, size_t size, int maxSide, dvrRgbPicture& picture, int fitSide = 0);
  // The size of a width x height picture scaled so that its longer side is fitSide, proportions
  // kept (no side below the smallest picture side); pictures that fit keep their size.
  static void FitSize(int width, int height, int fitSide, int& outWidth, int& outHeight);

  // The longest side of a picture that enters a camera's buffers: larger pictures are scaled down
  // (a frame of more would cost the recorder hundreds of megabytes and never fit a stored frame).
  static constexpr int kMaxCameraSide = 1920;

 private:
  enum class Trouble { kAddress, kNoAnswer, kNotJpeg, kOversize, kBuffers };
  // Logs one line per camera, kind of trouble and detail (the reason, or the refused address) at
  // most once a minute, so a camera that stays unreachable does not flood the log.
  void Report(const dvrCamera* camera, Trouble kind, const std::string& detail, const std::string& text);
  // Logs the first picture of a camera that had to be scaled down to enter its buffers.
  void ReportScaled(const dvrCamera* camera, int width, int height, const dvrRgbPicture& picture,
                    const std::string& maskedUrl);
  // Logs that a camera that had trouble delivers pictures again.
  void ReportRecovered(const dvrCamera* camera, const std::string& maskedUrl);

  std::atomic<int32_t> open_{0};
  mutable std::mutex limitsMutex_;
  dvr::HttpFetchLimits limits_;
  struct LogState {
    std::map<std::string, uint64_t> lastMs;
    bool troubled = false;
  };
  std::mutex logMutex_;
  std::map<std::string, LogState> log_;
  std::set<std::string> scaledLogged_;  // cameras whose pictures were said to be scaled
};
