// One camera in a camera parent frame: a child panel of the frame's area holding the camera view,
// drawn when the frame's tick finds its frame due, named after the camera, with the right-click
// menu of dome presets, dome functions and still pictures. Live windows hold their camera weakly;
// record-viewer windows own theirs. GUI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gui/live/mdi_area.h"
#include "gui/live/ptz_control.h"

class dvrCamera;
class dvrCameraPanel;
class dvrCameraParentWindow;
class wxImage;
class wxMenu;
class wxString;
struct dvrMenuNode;

class dvrCameraWindow : public dvrMdiChild {
 public:
  static constexpr int kRefreshTicks = 10;

  // Creatable by name: an empty window.
  dvrCameraWindow();
  // At (50, 50), 352 x 300, registered with the parent (which makes it the active window).
  // The parent must have room (CanAddCameraWindow).
  explicit dvrCameraWindow(dvrCameraParentWindow* parent);
  ~dvrCameraWindow() override;

  void SetCamera(std::shared_ptr<dvrCamera> camera);
  // The bound camera while it exists.
  std::shared_ptr<dvrCamera> GetCamera() const;
  // The identifier the camera had when it was bound: found even after the camera has gone.
  const std::string& GetCameraId() const { return cameraId_; }
  void SetPlayback(int playback) { playback_ = playback; }
  int GetPlayback() const { return playback_; }
  // The window keeps the bound camera alive and lets it go when it closes.
  void SetOwnsCamera(int owns);

  bool IsFrameDue() const;
  // The next main-timer tick draws the window whatever its frame rate.
  void MarkFrameDue() { dueNow_ = true; }
  void Tick();
  void UpdateImage();
  void ShowActivityBar(int on);

  int GetWindowIdentifier() const { return windowId_; }
  dvrCameraPanel* GetView() const { return view_; }
  bool IsAlive() const { return alive_ != 0; }
  // While set the window draws into this view (its full-screen picture) instead of its own.
  void SetFullScreenView(dvrCameraPanel* view);
  dvrCameraPanel* GetFullScreenView() const { return fullScreen_; }

  // Out of the parent's list and ticks at once, destroyed from the event loop.
  void CloseNow();
  void DetachFromParent() { parent_ = nullptr; }

  // The right-click menu for the bound camera (also what OnRightMouse shows).
  wxMenu* MakeContextMenu() const;

  // Still pictures: the camera's picture at the AVI size, the name the save dialog proposes,
  // and the file written in the chosen filter's format (the extension follows the format; ask:
  // a file of the changed name is replaced only after a question). False when nothing was written.
  wxImage TakeStill() const;
  std::string ProposedStillName() const;
  static bool WriteStill(const wxImage& picture, const wxString& chosen, int filterIndex, bool ask,
                         wxString* written, wxWindow* parent = nullptr);

  // Pointer buttons paint the camera's motion mask instead of steering its dome (the record
  // viewer's masked search).
  void SetMaskEdit(int on);
  int GetMaskEdit() const { return maskEdit_; }
  // Run by the live view on each of its ticks, whatever the camera's frame rate: sends the stop
  // a click's countdown asked for once it is due.
  void CheckPtzStop();
  // The pointer's PTZ state (read under PtzLock()).
  const dvrPtzState& GetPtzState() const { return *ptz_; }
  // Tests: the PTZ state starts again on this clock (monotonic milliseconds).
  void SetPtzClock(std::function<uint64_t()> clock);

 private:
  // The pointer PTZ step of live windows, run first on every tick.
  void PtzStep();
  // Ends a drag (release, the pointer leaving, iconized, closing), stopping the dome when the
  // pointer had moved.
  void EndPtzDrag();
  // The move as a "dome" line: never from record-viewer windows.
  void SendPtz(const dvrPtzMove& move);
  // Pointer events of the picture itself (not of the window's caption and border), whose
  // positions are the view's.
  bool IsViewEvent(const wxMouseEvent& event) const;
  void PaintMask(int x, int y, int value);

  void Construct(dvrCameraParentWindow* parent);
  void OnSize(wxSizeEvent& event);
  void OnMaximize(wxMaximizeEvent& event);
  void OnIconize(wxIconizeEvent& event);
  void OnRightMouse(wxMouseEvent& event);
  void OnSaveImage(wxCommandEvent& event);
  void OnSaveDomePreset(wxCommandEvent& event);
  void OnMouseHelp(wxCommandEvent& event);
  void OnSetDomeText(wxCommandEvent& event);
  void OnGotoPreset(wxCommandEvent& event);
  void OnLeftMouse(wxMouseEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnMiddleDown(wxMouseEvent& event);
  void OnMouseWheel(wxMouseEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnActivated(wxActivateEvent& event);

  int windowId_ = 0;
  uint64_t lastTickMs_ = 0;
  bool dueNow_ = true;
  int refreshCountdown_ = 0;
  int playback_ = 0;
  int alive_ = 0;
  int maskEdit_ = 0;
  std::unique_ptr<dvrPtzState> ptz_ = std::make_unique<dvrPtzState>();
  std::weak_ptr<dvrCamera> camera_;
  std::shared_ptr<dvrCamera> owned_;
  std::string cameraId_;
  dvrCameraPanel* view_ = nullptr;
  dvrCameraPanel* fullScreen_ = nullptr;
  dvrCameraParentWindow* parent_ = nullptr;

  wxDECLARE_DYNAMIC_CLASS(dvrCameraWindow);
  wxDECLARE_EVENT_TABLE();
};
