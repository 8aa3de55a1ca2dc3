// The live view: the camera parent frame titled "Live image" with one camera window per camera,
// its periodic work on every main-timer tick (title, AVI frames, drawing the windows whose frame
// is due, the end of a timed enlargement), the camera items of "&Cameras", and the full-screen
// enlargement that the EnlargeWindow and DeEnlargeWindow words ask for. GUI thread only.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "gui/live/camera_parent_window.h"
#include "gui/live/enlargement.h"
#include "gui/gui_manager.h"

class dvrCameraPanel;
class dvrFullScreenFrame;

class dvrLiveWindow : public dvrCameraParentWindow, public dvrManagedWindow {
 public:
  // Opens a window for every camera and arranges them by "stmode".
  dvrLiveWindow();
  ~dvrLiveWindow() override;

  // dvrManagedWindow.
  wxTopLevelWindow* GetFrame() override { return this; }
  void Tick() override;
  void CloseAllCameraWindows() override { dvrCameraParentWindow::CloseAllCameraWindows(); }
  int OpenCameraWindow(const dvrCameraWindowRequest& request) override;
  void CloseCameraWindow(const std::string& id) override { dvrCameraParentWindow::CloseCameraWindow(id); }
  // number: the window's place in the list.
  void EnlargeWindow(int number, bool on, int seconds) override;
  // The window of the camera on that input of that board: what an alarm input means, whatever
  // place the window has after swaps, layouts and closed windows.
  void EnlargeBoardInput(const std::string& board, int input, bool on, int seconds) override;

  void OnCameraWindowClosing(dvrCameraWindow* window) override;

  // The window shown full screen (none: null) and its full-screen frame.
  dvrCameraWindow* GetEnlargedWindow() const;
  wxFrame* GetFullScreenFrame() const;
  const dvrEnlargement& GetEnlargement() const { return enlargement_; }
  // Esc on the full-screen picture.
  void EndEnlargement(const char* why);

  // The title the tick keeps: "Live image - <recorder> - <user>".
  static wxString MakeTitle();

 private:
  void OnCameraMenu(wxCommandEvent& event);
  // A connect that ended after this window opened (an autoconnect runs in the background) gets
  // its cameras' windows, arranged as at the window's start.
  void OpenConnectedCameras();
  void Enlarge(dvrCameraWindow* window, bool on, int seconds);
  dvrCameraWindow* WindowById(int id) const;
  void ShowFullScreen(dvrCameraWindow* window);
  void LeaveFullScreen(int windowId);

  // Each client board's ended connects as this window last saw them.
  std::map<const dvrBoard*, uint64_t> seenConnects_;
  dvrEnlargement enlargement_;
  dvrFullScreenFrame* fullScreen_ = nullptr;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(dvrLiveWindow);
  wxDECLARE_EVENT_TABLE();
};
