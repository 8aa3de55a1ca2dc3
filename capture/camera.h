// One camera: one input of one board, its "camera" setting table, image buffers, compressor,
// optional dome driver, statistics and capture thread. The base class is the generic camera.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/setting_table.h"

class dvrBoard;
class dvrImageBuffers;
class dvrCompressor;
class dvrDome;
class dvrCaptureThread;
struct dvrCommandArgs;

// Written by the capture thread, read by windows and peers; every value is one atomic word.
struct dvrCameraStats {
  std::atomic<float> fps{0.0f};
  std::atomic<int32_t> encoded{0};
  std::atomic<int32_t> stored{0};
  std::atomic<int32_t> sizes[10] = {};
  std::atomic<int32_t> lastSize{0};
  std::atomic<int32_t> averageSize{0};
  std::atomic<int32_t> motionLevel{0};
  std::atomic<int32_t> motionFlag{0};
  // Counts the motion tests made, so a reader can tell a new level from a repeated one.
  std::atomic<uint32_t> motionTests{0};
  std::atomic<int32_t> newFrame{0};
  // Frames encoded but not recorded: the store's queue was full (or stayed busy until the next
  // grab was due), or the picture was larger than a stored block can hold.
  std::atomic<int32_t> droppedQueueFull{0};
  std::atomic<int32_t> droppedOversize{0};
  // Grabs that fell due, and were not made, while the store kept the thread in its hand-over.
  std::atomic<int32_t> droppedStoreWait{0};
  // Time spent waiting for the process-wide encode lock, in microseconds.
  std::atomic<int64_t> encodeWaitUs{0};
};

struct dvrCameraInput {
  std::atomic<int32_t> input{-1};
  std::atomic<int32_t> width{0};
  std::atomic<int32_t> height{0};
  std::atomic<int32_t> videoStandard{0};
  std::atomic<int32_t> sens1{4};
  std::atomic<int32_t> sens2{8};
  std::atomic<int32_t> edge{5};
  std::atomic<int32_t> tol{7};
  std::atomic<int32_t> remote{0};
};

class dvrCamera {
 public:
  static constexpr int kMaxChoices = 16;
  static constexpr size_t kIdMax = 255;
  // Compressor types a camera asks for.
  static constexpr int kCompressorVfw = 4;
  static constexpr int kCompressorDecode = 5;
  static constexpr int kCompressorEncode = 6;

  // Models construct with (board, frame rate); the generic camera with (board, frame rate, flag).
  dvrCamera(std::shared_ptr<dvrBoard> board, int frameRate);
  dvrCamera(std::shared_ptr<dvrBoard> board, int frameRate, int generic);
  dvrCamera(const dvrCamera&) = delete;
  dvrCamera& operator=(const dvrCamera&) = delete;
  virtual ~dvrCamera();

  // Operations in their fixed order.
  virtual int GetMaxFrameRate();
  virtual int GetMinFrameRate();
  virtual int SetResolution(int choice);
  virtual int SetFormat(int choice);
  virtual int SetFrameRate(int framesPerSecond);
  virtual int Attach(int input);
  // Grabs the next picture into the buffers; the caller holds the buffers' lock.
  virtual int Grab();
  virtual int DetectMotion();
  virtual int SetBrightness(int value);
  virtual int SetContrast(int value);
  virtual int SetSharpness(int value);
  virtual int SetColor(int value);
  virtual int CreateCompressor(int type);
  virtual float GetPixelAspect();
  virtual int SetSetting(const dvrCommandArgs& args);
  virtual int DomeCommand(const dvrCommandArgs& args);
  virtual void BuildResolutionChoices();
  virtual void BuildFormatChoices();
  // Called by Setup before anything is built: a model whose sizes follow the board's video
  // standard takes the board's current one here.
  virtual void FollowVideoStandard() {}

  void SetBoard(std::shared_ptr<dvrBoard> board);
  dvrBoard* GetBoard() const { return board_.get(); }
  std::shared_ptr<dvrBoard> GetBoardRef() const { return board_; }

  int SetId(std::string_view id);
  std::string GetId() const;

  dvrSettingTable* GetSettings() { return &settings_; }
  dvrCameraStats& GetStatistics() { return stats_; }
  dvrCameraInput& GetInput() { return input_; }
  // Why the camera gives no picture now, shown in its window and settings; empty while pictures
  // arrive. Any thread.
  void SetNoPictureReason(std::string_view reason);
  std::string GetNoPictureReason() const;

  // The buffers, for the thread that owns them (the capture thread, the playback user). Other
  // threads take a reference and hold the buffer lock while they read.
  dvrImageBuffers* GetImage() const;
  std::shared_ptr<dvrImageBuffers> GetImageRef() const;
  // The compressor is replaced under the buffers' lock; its users hold that lock.
  dvrCompressor* GetCompressor() const { return compressor_.get(); }
  dvrDome* GetDome() const { return dome_.get(); }

  // Rebuilds buffers and compressor from the stored settings. 0 without a board.
  int Setup();
  int StartCapture();
  int StopCapture();
  int IsRunning() const { return running_.load(); }
  int IsSettingUp() const { return setupFlag_.load(); }
  int TryLock();
  void SaveMasks();
  void WriteSettingsAs(std::string& text, std::string_view objectName);
  int CreateDome(int port, int address, int type);

  // Ends everything that ties the camera to the recorder (windows, capture, board input) while
  // the command thread still runs it; the destructor does it when nobody did. Idempotent.
  void Retire();

  int GetSizeCount() const { return sizeCount_; }
  int GetFormatCount() const { return formatCount_; }
  int GetSizeWidth(int i) const { return (i >= 0 && i < sizeCount_) ? sizes_[i][0] : 0; }
  int GetSizeHeight(int i) const { return (i >= 0 && i < sizeCount_) ? sizes_[i][1] : 0; }
  int GetFormatCode(int i) const { return (i >= 0 && i < formatCount_) ? formats_[i] : 0; }

  int32_t GetRecompressionKeyInterval() const { return recompressKeyInterval_; }
  int32_t GetRecompressionQuality() const { return recompressQuality_; }
  void SetRecompression(int32_t keyInterval, int32_t quality) {
    recompressKeyInterval_ = keyInterval;
    recompressQuality_ = quality;
  }

  // The frame rate the capture thread paces by: "framerate" kept inside this model's limits.
  int ClampedFrameRate();

 protected:
  int AddSize(int width, int height);
  void ReplaceSize(int i, int width, int height) {
    if (i >= 0 && i < sizeCount_) {
      sizes_[i][0] = width;
      sizes_[i][1] = height;
    }
  }
  int AddFormat(int code);
  void ClearChoiceLists() { sizeCount_ = formatCount_ = 0; }
  // Replaces the buffers (under the buffer lock). Null drops them.
  void ReplaceImage(std::shared_ptr<dvrImageBuffers> buffers);
  // Replaces the compressor (under the buffer lock).
  void ReplaceCompressor(std::unique_ptr<dvrCompressor> compressor);
  bool HasBoardInput() const { return board_ && input_.input.load() != -1; }
  int StoredInput() const { return input_.input.load(); }
  // Applies the stored resolution, format and frame rate (the model's own setters).
  void ApplyStoredChoices();
  // Models that rebuild themselves outside Setup raise the same flag meanwhile.
  void MarkSettingUp(int on) { setupFlag_ = on ? 1 : 0; }

  // The read-only settings row that shows the reason, for models that may lack pictures.
  static constexpr const char* kPictureKey = "picture";
  void AddPictureRow();

  mutable std::mutex imageMutex_;

 private:
  void Construct(int frameRate);
  void EndCaptureThread();

  dvrSettingTable settings_;
  std::atomic<int32_t> setupFlag_{0};
  int32_t sizes_[kMaxChoices][2] = {};
  int32_t sizeCount_ = 0;
  int32_t formats_[kMaxChoices] = {};
  int32_t formatCount_ = 0;
  dvrCameraStats stats_;
  dvrCameraInput input_;
  mutable std::mutex idMutex_;
  char id_[kIdMax + 1] = {};
  mutable std::mutex reasonMutex_;
  std::string noPictureReason_;
  std::shared_ptr<dvrBoard> board_;
  std::shared_ptr<dvrImageBuffers> buffers_;
  std::unique_ptr<dvrCompressor> compressor_;
  std::unique_ptr<dvrDome> dome_;
  std::atomic<int32_t> running_{0};
  std::atomic<int32_t> recompressKeyInterval_{50};
  std::atomic<int32_t> recompressQuality_{40};
  std::unique_ptr<dvrCaptureThread> thread_;
  std::mutex threadMutex_;
  std::atomic<bool> retired_{false};
  // Granted no frames by its board; said once, under the camera's identifier, so not before it has one.
  std::atomic<bool> noFrames_{false};
  std::atomic<bool> noFramesLogged_{false};
  std::atomic<bool> named_{false};
  void SayNoFrames();
  int compressorType_ = kCompressorEncode;
  // Stands in for the buffers' lock while a camera has no buffers.
  std::recursive_mutex fallbackMutex_;
};
