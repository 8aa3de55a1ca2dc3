// The record viewer: a camera parent window whose camera windows show stored frames. It owns the
// playback engine, runs the search dialog, steps the playback on every main-timer tick and keeps
// the floating controls and, during a masked search, the wait window up to date.
#pragma once
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/weakref.h>

#include "gui/live/camera_parent_window.h"
#include "gui/gui_manager.h"
#include "gui/viewer/viewer_worker.h"
#include "store/playback.h"
#include "store/records.h"

class dvrViewerControls;
class dvrFunDialog;
class dvrSearchDialog;
class wxStaticText;
class wxThreadEvent;

// What the viewer needs of a network client board (source 9).
class dvrViewerRemoteBoard {
 public:
  virtual ~dvrViewerRemoteBoard() = default;
  virtual bool IsConnected() = 0;
  virtual std::string Name() = 0;
  virtual std::vector<dvrRecordDate> RecordedDays() = 0;
  virtual dvrPlaybackClient* PlaybackClient() = 0;
};
// Makes the remote-board view of a board (the client board's wiring sets it); null: not remote.
using dvrViewerRemoteAdapter = std::function<std::unique_ptr<dvrViewerRemoteBoard>(const std::shared_ptr<dvrBoard>&)>;
void SetViewerRemoteAdapter(dvrViewerRemoteAdapter adapter);
std::unique_ptr<dvrViewerRemoteBoard> MakeViewerRemoteBoard(const std::shared_ptr<dvrBoard>& board);

// The four tones of a masked search's hit; the default sounds the toolkit's bell. Tests record.
void SetViewerToneSink(std::function<void(int hz, int ms)> sink);

class dvrViewerWindow : public dvrCameraParentWindow, public dvrManagedWindow {
 public:
  static constexpr int kToolSearchAgain = 250, kToolMaskedSearch = 251;

  dvrViewerWindow();  // an empty object (run-time class creation)
  dvrViewerWindow(int source, std::unique_ptr<dvrViewerRemoteBoard> board);
  ~dvrViewerWindow() override;
  // A close or ReOpenWindow during the search dialog ends the dialog first; the viewer goes when
  // its modal run has returned.
  bool Destroy() override;

  // dvrManagedWindow
  wxTopLevelWindow* GetFrame() override { return this; }
  void Tick() override;
  void CloseAllCameraWindows() override {
    StopSearch();
    dvrCameraParentWindow::CloseAllCameraWindows();
  }
  int OpenCameraWindow(const dvrCameraWindowRequest& request) override;
  void CloseCameraWindow(const std::string& id) override {
    StopSearch();
    dvrCameraParentWindow::CloseCameraWindow(id);
  }
  void OnCameraWindowClosing(dvrCameraWindow* window) override {
    StopSearch();
    dvrCameraParentWindow::OnCameraWindowClosing(window);
  }

  void Search();
  int ShowFrame();
  void RefreshCameraWindows();
  void ShowSearchProgress();
  void CloseSearchProgress();

  dvrPlayback* GetPlayback() const { return playback_.get(); }
  dvrViewerControls* GetControls() const { return controls_.get(); }
  dvrSearchDialog* GetSearchDialog() const { return dialog_; }
  dvrFunDialog* GetWaitWindow() const { return waitShown_ ? wait_ : nullptr; }
  wxStaticText* GetTimeBox() const { return timeBox_; }
  int IsMasked() const { return masked_; }
  void SetMasked(int masked);
  // The masked search on the worker: running, and stopping it (joined on return).
  bool IsSearching() const { return searcher_.Active(); }
  void StopSearch() { searcher_.Stop(); }
  // Test access to the play buttons' and hour buttons' actions.
  void PlaybackButton(int id);
  void HourButton(int id);

 private:
  class Stepper;
  class WindowLink;
  class SearchSteps;
  void Start();
  bool PlaybackListIsCurrent() const;
  void SyncPlaybackWindows();
  void StartSearch();
  void OnSearchEnded(wxThreadEvent& event);
  void OnPlaybackButton(wxCommandEvent& event);
  void OnHourButton(wxCommandEvent& event);
  void OnSearchAgain(wxCommandEvent& event);
  void OnMaskedSearch(wxCommandEvent& event);
  void OnMinuteBarMouse(wxMouseEvent& event);
  void OnCameraMenu(wxCommandEvent& event);
  void OnSizeViewer(wxSizeEvent& event);
  bool AnyMaskPainted() const;
  bool PlayedDay(dvrRecordDate& day) const override;
  bool PlayedMoment(struct tm& when) const override;

  int source_ = 0;
  std::unique_ptr<dvrPlayback> playback_;
  wxStaticText* timeBox_ = nullptr;
  wxWeakRef<dvrViewerControls> controls_;
  dvrSearchDialog* dialog_ = nullptr;
  dvrFunDialog* wait_ = nullptr;
  std::unique_ptr<dvrViewerRemoteBoard> board_;
  int waitShown_ = 0;
  int masked_ = 0;
  bool closing_ = false;
  std::vector<std::unique_ptr<WindowLink>> links_;
  dvrPlaybackWindow* list_[kMaxWindows] = {};
  int listCount_ = 0;
  std::set<std::string> unsearched_;  // the cameras the last search left out
  bool destroyAfterDialog_ = false;
  // The masked search: the worker takes the engine's mutex per step; the GUI thread takes it for
  // what it reads of the engine meanwhile. The number tells a stale result from the current one.
  mutable dvrEngineMutex engineMutex_;
  int searchNumber_ = 0;
  dvrViewerWorker searcher_;

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(dvrViewerWindow);
  wxDECLARE_EVENT_TABLE();
};
