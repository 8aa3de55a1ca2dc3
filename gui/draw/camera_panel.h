// The camera view: one camera's current picture stretched over the panel, with the overlays its
// owner switches on, or the animated logo. dvrCameraPanel draws with OpenGL, dvrCameraBitmapPanel
// through a device context. The owner calls Draw from the main timer (GUI thread only).
#pragma once
#include <wx/panel.h>

#include <GL/gl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/image_buffers.h"
#include "gui/draw/camera_picture.h"
#include "gui/draw/gl_overlay.h"
#include "gui/draw/picture_overlay.h"

class dvrCamera;
struct dvrCameraStats;
class dvrGLCanvas;
class dvrViewSurface;

// Draw's mode that asks for the idle picture.
constexpr int DVR_DRAW_IDLE = 2;

// How the OpenGL view shows a camera's picture. kAuto: as kDeviceContext on a software GL (where
// every GL draw costs more than the copy it ends in), else as kGl.
enum class dvrPicturePath : uint8_t {
  kAuto,
  // Textures: a view no larger than its picture uploads the picture scaled on the CPU, an
  // enlarged one stretches it bilinearly.
  kGl,
  // The picture scaled on the CPU to the view (bilinear when enlarged), written with the overlays
  // straight into an image that goes to the canvas's window as it is (from X shared memory, else
  // through the canvas's paint); the GL draws only the idle picture.
  kDeviceContext,
};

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
  // Paints that showed a picture drawn on the CPU (through the device context) so far.
  int GetPicturePaints() const { return picturePaints_; }

  // Pictures put straight from X shared memory so far.
  int GetPicturePuts() const { return picturePuts_; }
  // Off: pictures drawn on the CPU go through the window's paint even where the X server could
  // take them from shared memory. On by default.
  void SetSharedMemory(bool allowed) { sharedMemory_ = allowed; }
  // True while the CPU-drawn picture lives in X shared memory.
  bool IsSharedMemory() const;

  void SetPicturePath(dvrPicturePath path) { picturePath_ = path; }
  // The path pictures take now (kAuto resolved; kGl until the canvas is ready).
  dvrPicturePath GetPicturePath() const;

 protected:
  struct NoCanvas {};
  // For views that draw without OpenGL: no canvas, no GL state.
  dvrCameraPanel(wxWindow* parent, NoCanvas);

  static bool ShowCamRec();
  void ForwardEvent(wxEvent& event);

  std::weak_ptr<dvrCamera> camera_;
  dvrGLCanvas* canvas_ = nullptr;
  wxEvtHandler* eventTarget_ = nullptr;
  GLuint pictureTexture_ = 0;  // 0: no texture
  GLuint fontTexture_ = 0;
  GLuint logoTexture_ = 0;
  GLuint cellTextures_[2] = {0, 0};  // the motion map's and the mask's cell colours, 64 x 64
  int ready_ = 0;
  int textureWidth_ = 0, textureHeight_ = 0;
  int pictureWidth_ = 0, pictureHeight_ = 0;
  uint32_t frameCounter_ = 0;
  int sized_ = 0;
  int lastMode_ = DVR_DRAW_IDLE;
  int showMotionMap_ = 0, showMotionMask_ = 0, showActivityBar_ = 0, showStatistics_ = 0;
  bool frozen_ = false;
  int textureAllocations_ = 0;
  int picturePaints_ = 0;
  int picturePuts_ = 0;
  bool sharedMemory_ = true;
  dvrCameraPicture picture_;
  // The picture through the device context: one image of the view's size, written in place.
  std::unique_ptr<dvrViewSurface> surface_;
  // The surface at the view's width x height for pictures to window; null when it cannot be made.
  dvrViewSurface* Surface(int width, int height, unsigned long window);
  // The X window the CPU-drawn pictures go to (0: none).
  unsigned long PictureWindow();
  // The written surface put on screen; false when it must go through a paint instead.
  bool ShowWritten(dvrViewSurface& surface);

 private:
  void OnCanvasReady();
  // A texture of tw x th, linear or nearest, clamped at its edges.
  void MakeTexture(int tw, int th, bool nearest);
  void DeleteTexture();
  // The picture scaled to the view's width x height with the overlays in it, drawn 1:1.
  void DrawScaled(dvrCamera& camera, dvrImageBuffers& buffers, int width, int height);
  void DrawTextureQuad(int width, int height, float s, float t);
  // The picture at the view's width x height, nearest, in kRgba with the overlays painted in;
  // false (the idle picture drawn) when there is none.
  bool TakePainted(dvrCamera& camera, dvrImageBuffers& buffers, int width, int height);
  // The picture of a pw x ph camera at the view's width x height through the canvas's paint.
  void DrawThroughDc(dvrCamera& camera, dvrImageBuffers& buffers, int pw, int ph, int width, int height);
  bool PaintBitmap(wxDC& dc);
  static dvrStatisticsValues StatisticsOf(const dvrCameraStats& stats);
  dvrOverlayState OverlayState(bool motionFlag, int width, int height) const;
  void DrawOverlay(bool motionFlag, int width, int height);

  void OnSize(wxSizeEvent& event);
  void OnMouse(wxMouseEvent& event);
  void OnChar(wxKeyEvent& event);

  void DrawCells(const dvrOverlayState& state, const dvrOverlayPrim& prim);
  // The mask as one textured quad, its picture rebuilt only when the mask, grid or view size
  // changes. False for views above 1024 in a side, which draw the mask cell by cell.
  bool DrawMaskPicture(const dvrOverlayState& state);

  bool textureNearest_ = false;
  dvrPicturePath picturePath_ = dvrPicturePath::kAuto;
  bool softwareGl_ = false;
  // The canvas's paint shows the surface while a picture through the device context is on screen.
  bool showingBitmap_ = false;
  int maxTextureSide_ = 1024;
  dvrPictureOverlay painter_;
  std::vector<std::string> statisticsLines_;
  std::vector<dvrOverlayPrim> overlay_;
  uint8_t cellColours_[DVR_GRID_CELLS * 4] = {};
  GLuint maskTexture_ = 0;
  int maskTextureWidth_ = 0, maskTextureHeight_ = 0;
  std::vector<uint8_t> maskPicture_;
  struct MaskKey {
    int width = -1, height = -1, gridWidth = 0, gridHeight = 0;
    uint8_t mask[DVR_GRID_CELLS] = {};
  } maskKey_;

  wxDECLARE_CLASS(dvrCameraPanel);
  wxDECLARE_EVENT_TABLE();
};

// The device-context view: the picture scaled to the client size, written with the record light
// into the view's image, which goes to the panel's own window from X shared memory (else through
// the panel's paint event).
class dvrCameraBitmapPanel : public dvrCameraPanel {
 public:
  explicit dvrCameraBitmapPanel(wxWindow* parent);
  ~dvrCameraBitmapPanel() override;

  void SetCamera(std::shared_ptr<dvrCamera> camera) override;
  void Init() override;
  void DrawIdle() override;
  void Draw(int mode) override;

  // True while the next paint shows a picture (else black).
  bool HasPicture() const { return hasPicture_; }

 private:
  void OnPaint(wxPaintEvent& event);

  bool hasPicture_ = false;

  wxDECLARE_CLASS(dvrCameraBitmapPanel);
  wxDECLARE_EVENT_TABLE();
};
