// The frame that holds camera windows, one per open camera and at most 256, on our own
// multi-document area below a layout toolbar: the list of windows and the active one, grids and
// fixed layouts, the swap with the first window, the "&Cameras" menu and the AVI export's clock.
// The live view and the record viewer derive from it. GUI thread only.
#pragma once
#include <wx/frame.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/export/avi_pacer.h"
#include "store/records.h"

class dvrBoard;
class dvrCameraWindow;
struct dvrAviFile;
class dvrMdiArea;
class wxComboBox;
class wxMenu;
class wxMenuBar;
class wxTimer;
class wxToolBar;

struct dvrMenuNode;

// Builds toolkit menu items from the menus' plain description.
void AppendMenuNodes(wxMenu* menu, const std::vector<dvrMenuNode>& nodes);

class dvrCameraParentWindow : public wxFrame, public dvrAviSink {
 public:
  static constexpr int kMaxWindows = 256;
  // Toolbar and event identifiers.
  static constexpr int kToolOne = 1, kToolFour = 4, kToolSix = 6, kToolEight = 8, kToolNine = 9,
                       kToolThirteen = 13, kToolSixteen = 16, kToolFitAll = 0, kToolSaveView = 19,
                       kToolSaveAvi = 27, kLayoutCombo = 41, kWindowCombo = 42;
  static constexpr int kToolSize = 32;
  // Frames per second of an AVI export.
  static constexpr int kAviRate = 4;
  // "&Remote" items: the first id plus the board's index in the board list.
  static constexpr int kRemoteMenuBase = 16384, kRemoteMenuLast = 20480;

  // Creatable by name: an empty frame that only knows it has never ticked.
  dvrCameraParentWindow();
  // The maximized frame with toolbar, the menu bar (not yet attached) with "&Cameras", and the
  // black area; viewer 1 in the record viewer.
  dvrCameraParentWindow(const wxString& title, int viewer);
  ~dvrCameraParentWindow() override;
  // While a dialog of the window is open, the frame goes once it has returned.
  bool Destroy() override;

  virtual void UpdateCamerasMenu();
  virtual void Tick() {}

  // Registration by the camera windows. A full list refuses the window (false).
  bool AddCameraWindow(int id, dvrCameraWindow* window);
  void RemoveCameraWindow(int id);
  bool CanAddCameraWindow() const { return count_ < kMaxWindows; }
  int GetCount() const { return count_; }
  dvrCameraWindow* GetWindowAt(int i) const { return (i >= 0 && i < count_) ? windows_[i] : nullptr; }
  int IndexOf(const dvrCameraWindow* window) const;
  bool IsRegistered(const dvrCameraWindow* window) const { return IndexOf(window) >= 0; }

  // Closes every camera window (ready and busy guard the ticks meanwhile).
  void CloseAllCameraWindows();
  // Closes every window showing the camera with exactly this identifier.
  void CloseCameraWindow(const std::string& cameraId);

  void Arrange(int layout, int first, int side);
  // The start-up layout of the "stmode" setting. For its first seconds it follows new sizes of
  // the area (the window manager maximizes the frame after it is shown, sometimes only after the
  // windows were arranged), unless another layout has been chosen meanwhile.
  void ArrangeForStart();
  static constexpr uint64_t kStartupArrangeMs = 3000;
  // Exchanges the window's place and size with the first window's and makes it window 0.
  void SwapWithFirst(dvrCameraWindow* window);
  // byPointer: a click did it (the window is raised once the click is over).
  void SetActiveWindow(dvrCameraWindow* window, bool byPointer = false);
  dvrCameraWindow* GetActiveWindow() const { return active_; }
  void FillWindowList();
  // The layout files of the layouts folder ("Layouts", regular files with a layout name) into the layout combo.
  void FillLayoutList(const wxString& pattern);
  // "Save view": asks for a name in "Layouts" and writes the windows' layout there.
  void SaveLayout();
  // The save once a folder and a name are chosen: refuses other folders and names that are not
  // one visible component (telling the user), asks before replacing a file. True when written.
  bool SaveLayoutAs(const wxString& folder, const wxString& name);
  // Replaces the camera windows with those of "Layouts/<name>". A file that is not a layout is
  // refused before any window closes. True when the layout was applied.
  bool LoadLayout(const wxString& name);
  // T: the height of the layout toolbar.
  int GetToolBarHeight() const;

  // "&Remote" with one item per network client board; none: no menu.
  void BuildRemoteMenu();
  wxMenu* GetRemoteMenu() const { return remoteMenu_; }
  // The moment a viewer plays (the frame shown, or the one searched before any is): false when
  // the window plays nothing.
  virtual bool PlayedMoment(struct tm&) const { return false; }
  // Builds the "&Remote" menu again when the client boards or their names or hosts have changed.
  void FollowRemoteBoards();
  // The camera windows' captions follow their cameras' titles.
  void FollowCameraTitles();

  dvrMdiArea* GetArea() const { return area_; }
  wxMenuBar* GetParentMenuBar() const { return menuBar_; }
  wxMenu* GetCamerasMenu() const { return camerasMenu_; }
  wxComboBox* GetWindowCombo() const { return windowCombo_; }
  wxComboBox* GetLayoutCombo() const { return layoutCombo_; }
  int GetAviWidth() const { return aviWidth_; }
  int GetAviHeight() const { return aviHeight_; }
  int IsViewer() const { return viewer_; }
  int IsReady() const { return ready_; }
  int IsBusy() const { return busy_; }
  int IsRecording() const { return recording_; }
  int64_t GetLastTickTime() const { return lastTickTime_; }
  // Arrangements applied so far (a derived window tells its own from the user's).
  int GetArrangeCount() const { return arrangeCount_; }

  // The AVI export of the active window's pictures. StartAvi: 1 when the export runs (the file
  // is open and its compression set), 0 with nothing left behind. AddAviFrame: 0 when there is no
  // source or the frame could not be written (the caller then stops). StopAvi closes the file and
  // tells the user of a failure; what was written is kept.
  int StartAvi();
  bool HasAviSource() override;
  int AddAviFrame() override;
  void StopAvi() override;
  // The open export file's path ("" when none).
  const std::string& GetAviPath() const { return aviPath_; }

  // A registered window is about to close (its own close box, CloseCameraWindow, a layout).
  virtual void OnCameraWindowClosing(dvrCameraWindow* window);
  // Called by the camera windows' destructors.
  void ForgetCameraWindow(dvrCameraWindow* window);

 protected:
  // The avires setting's frame size.
  static wxSize AviSizeFor(int avires);
  void SetReady(int ready) { ready_ = ready; }
  void SetBusy(int busy) { busy_ = busy; }
  void SetLastTickTime(int64_t ms) { lastTickTime_ = ms; }
  dvrAviPacer& Pacer() { return pacer_; }
  // A "&Remote" item waits for this board's connect: its end opens the windows.
  bool IsWaitingForRemote(const dvrBoard* board) const;
  // The day being played, which names an export; false when there is none.
  virtual bool PlayedDay(dvrRecordDate&) const { return false; }

 private:
  void BuildToolBar();
  void OnLayoutTool(wxCommandEvent& event);
  void OnLayoutCombo(wxCommandEvent& event);
  void OnWindowCombo(wxCommandEvent& event);
  void OnCloseFrame(wxCloseEvent& event);
  void OnOpenAllCameras(wxCommandEvent& event);
  void OnRemoteMenu(wxCommandEvent& event);
  // "openwindow camera *" and the fit-all arrangement.
  void OpenAllCameras();
  // A "&Remote" item's connect runs in the background and builds the board's cameras later:
  // their windows are opened once they are there; a failed connect is told, with the server's
  // refusal when there is one.
  void WaitForRemoteCameras(const std::weak_ptr<dvrBoard>& board);
  void OnRemoteWait();
  void OnActivateFrame(wxActivateEvent& event);
  void OnAviTool(wxCommandEvent& event);
  void OnAreaSize(wxSizeEvent& event);
  // Closes a window now: unregistered, out of the ticks, destroyed from the event loop.
  void CloseWindow(dvrCameraWindow* window);

  dvrCameraWindow* windows_[kMaxWindows] = {};
  int ids_[kMaxWindows] = {};
  int count_ = 0;
  dvrCameraWindow* active_ = nullptr;
  // Every camera window made in this frame, registered or closing; told when the frame goes.
  std::vector<dvrCameraWindow*> all_;
  dvrMdiArea* area_ = nullptr;
  wxComboBox* layoutCombo_ = nullptr;
  wxComboBox* windowCombo_ = nullptr;
  wxMenuBar* menuBar_ = nullptr;
  wxMenu* camerasMenu_ = nullptr;
  wxMenu* remoteMenu_ = nullptr;
  // Each "&Remote" item's board, as it was when the menu was built.
  std::map<int, std::weak_ptr<dvrBoard>> remoteBoards_;
  std::vector<std::string> remoteTexts_;  // the items' texts as the menu was built
  // The "&Remote" items the board list gives now: their texts, and each one's board and id.
  std::vector<std::string> RemoteItems(std::vector<std::shared_ptr<dvrBoard>>* boards, std::vector<int>* ids) const;
  std::unique_ptr<wxTimer> remoteWait_;
  std::weak_ptr<dvrBoard> remoteWaitBoard_;
  uint64_t remoteWaitUntil_ = 0;
  uint64_t remoteWaitEnded_ = 0;  // the board's ended connects before the item's
  int64_t lastTickTime_ = -1;
  int arrangeCount_ = 0;
  // The start-up layout: when it was applied and the arrangement count it left behind.
  uint64_t startArrangedMs_ = 0;
  int startArranges_ = -1;
  int viewer_ = 0;
  int ready_ = 0;
  int busy_ = 0;
  int recording_ = 0;
  int aviWidth_ = 352;
  int aviHeight_ = 288;
  dvrAviPacer pacer_;
  // The running export.
  dvrAviFile* avi_ = nullptr;
  uint8_t* aviBuffer_ = nullptr;
  std::string aviPath_;
  // Why the export has to stop, told to the user when it has.
  std::string aviFault_;

  wxDECLARE_DYNAMIC_CLASS(dvrCameraParentWindow);
  wxDECLARE_EVENT_TABLE();
};
