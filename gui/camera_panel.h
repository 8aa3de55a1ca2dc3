// The camera view: one camera's current picture stretched over the panel, with the overlays its
// owner switches on, or the animated logo. dvrCameraPanel draws with OpenGL, dvrCameraBitmapPanel
// through a device context. The owner calls Draw from the main timer (GUI thread only).
#pragma once
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/panel.h>

#include <GL/gl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/image_buffers.h"
#include "gui/gl_overlay.h"

class dvrCamera;
class dvrGLCanvas;

// Draw's mode that asks for the idle picture.
constexpr int DVR_DRAW_IDLE = 2;

class dvrCameraPanel : public wxPanel {
 public:
  // A child of parent at (50, 50), 352 x 300; the parent's event handler receives the view's
  // mouse and character events. The owner sizes the panel afterwards.
  explicit dvrCameraPanel(wxWindow* parent);
  ~dvrCameraPanel() override;

  // Binds a camera (or none). The view keeps it weakly: a camera deleted meanwhile draws idle.
  virtual void SetCamera(std::shared_ptr<dvrCamera> camera);
  virtual void Init();
  virtual void DrawIdle();
  // DVR_DRAW_IDLE draws the idle picture; any other mode the camera's current picture.
  virtual void Draw(int mode);

  void ShowMotionMap(int on) { showMotionMap_ = on; }
  void ShowMotionMask(int on) { showMotionMask_ = on; }
  void ShowActivityBar(int on) { showActivityBar_ = on; }
  void ShowStatistics(int on) { showStatistics_ = on; }
  // While frozen Draw does nothing and the last picture stays on screen.
  void SetFrozen(bool frozen) { frozen_ = frozen; }
  bool IsFrozen() const { return frozen_; }

  std::shared_ptr<dvrCamera> GetCamera() const { return camera_.lock(); }
  // Null for the device-context view.
  dvrGLCanvas* GetCanvas() const { return canvas_; }
  void SetEventTarget(wxEvtHandler* target) { eventTarget_ = target; }
  wxEvtHandler* GetEventTarget() const { return eventTarget_; }

  // 1 once the view can draw (for the OpenGL view: once the shown canvas has its context).
  int IsReady() const { return ready_; }
  int GetLastMode() const { return lastMode_; }
  uint32_t GetFrameCounter() const { return frameCounter_; }
  int GetTextureWidth() const { return textureWidth_; }
  int GetTextureHeight() const { return textureHeight_; }
  // Picture textures made so far (one per camera and picture size).
  int GetTextureAllocations() const { return textureAllocations_; }

 protected:
  struct NoCanvas {};
  // For views that draw without OpenGL: no canvas, no GL state.
  dvrCameraPanel(wxWindow* parent, NoCanvas);

  // The camera's state of one moment, copied under its buffers' lock.
  struct Snapshot {
    int width = 0, height = 0;              // the camera's picture
    dvrPictureSize upload;                  // the copied picture (scaled below 1024)
    int gridWidth = 0, gridHeight = 0;
    bool motionFlag = false;
  };
  // Converts the current picture to RGB24 into pixels_ (and, when an overlay needs them, the
  // motion grid and mask) under the buffers' lock: at target's size, or at UploadSize of the
  // picture when target is empty. False without a picture to convert.
  bool TakeSnapshot(dvrImageBuffers& buffers, dvrPictureSize target, bool withGrids, Snapshot& out);
  static bool ShowCamRec();
  void ForwardEvent(wxEvent& event);

  std::weak_ptr<dvrCamera> camera_;
  dvrGLCanvas* canvas_ = nullptr;
  wxEvtHandler* eventTarget_ = nullptr;
  GLuint pictureTexture_ = 0;  // 0: no texture
  GLuint fontTexture_ = 0;
  GLuint logoTexture_ = 0;
  int ready_ = 0;
  int textureWidth_ = 0, textureHeight_ = 0;
  int pictureWidth_ = 0, pictureHeight_ = 0;
  uint32_t frameCounter_ = 0;
  int sized_ = 0;
  int lastMode_ = DVR_DRAW_IDLE;
  int showMotionMap_ = 0, showMotionMask_ = 0, showActivityBar_ = 0, showStatistics_ = 0;
  bool frozen_ = false;
  int textureAllocations_ = 0;
  std::vector<uint8_t> pixels_;
  uint8_t motion_[DVR_GRID_CELLS] = {};
  uint8_t mask_[DVR_GRID_CELLS] = {};

 private:
  void OnCanvasReady();
  void MakeTexture(int pictureWidth, int pictureHeight);
  void DeleteTexture();
  void DrawOverlay(const Snapshot& snapshot, int width, int height);
  void OnSize(wxSizeEvent& event);
  void OnMouse(wxMouseEvent& event);
  void OnChar(wxKeyEvent& event);

  std::vector<dvrOverlayPrim> overlay_;

  wxDECLARE_CLASS(dvrCameraPanel);
  wxDECLARE_EVENT_TABLE();
};

// The device-context view: the picture scaled to the client size as a bitmap, painted in the
// panel's paint event, with the record light.
class dvrCameraBitmapPanel : public dvrCameraPanel {
 public:
  explicit dvrCameraBitmapPanel(wxWindow* parent);
  ~dvrCameraBitmapPanel() override;

  void SetCamera(std::shared_ptr<dvrCamera> camera) override;
  void Init() override;
  void DrawIdle() override;
  void Draw(int mode) override;

  // The bitmap the next paint shows (tests).
  const wxBitmap& GetBitmap() const { return bitmap_; }

 private:
  void OnPaint(wxPaintEvent& event);

  wxImage scaled_;
  wxBitmap bitmap_;

  wxDECLARE_CLASS(dvrCameraBitmapPanel);
  wxDECLARE_EVENT_TABLE();
};
