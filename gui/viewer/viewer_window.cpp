/*
 * The record viewer window holds a dvrPlayback engine, local or fed by a remote board, and plays
 * one day's frames into its camera windows. The constructor makes the engine; from the event loop,
 * Start opens the camera windows and runs Search, whose modal dialog sets the day, hour and
 * cameras before the floating controls are created. Each Tick lines the engine's window list up
 * with the windows, runs the tick steps, then copies time, speed and minute marks to the toolbar
 * and controls. A masked search runs on a worker under engineMutex_ and reports its end through
 * kEvtSearchEnded, matched by search number; buttons, the minute bar and list changes stop it
 * first.
 */
#include "gui/viewer/viewer_window.h"

#include <wx/gdicmn.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstring>

#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "capture/virtual_camera.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/live/camera_menus.h"
#include "gui/live/camera_window.h"
#include "gui/message_box.h"
#include "gui/viewer/fun_dialog.h"
#include "gui/viewer/search_dialog.h"
#include "gui/viewer/viewer_controls.h"
#include "gui/viewer/viewer_logic.h"
#include "platform/log.h"

#include "resources/icons/kalenteri.xpm"
#include "resources/icons/taehtaein.xpm"
#include "resources/icons/viewer32.xpm"

namespace {
wxString U(const std::string& s) { return wxString::FromUTF8(s); }
// Without a settings table every key reads 0, so hrseek, hrstop and scontrollock count as off.
int Global(const char* key) { return g_globalSettings ? g_globalSettings->GetInt(key) : 0; }

// Function-local statics, built on first use; with no adapter set, MakeViewerRemoteBoard returns
// null.
dvrViewerRemoteAdapter& RemoteAdapter() {
  static dvrViewerRemoteAdapter adapter;
  return adapter;
}
// An empty sink makes Tone fall back to wxBell.
std::function<void(int, int)>& ToneSink() {
  static std::function<void(int, int)> sink;
  return sink;
}
wxDEFINE_EVENT(kEvtSearchEnded, wxThreadEvent);
}  // namespace

void SetViewerRemoteAdapter(dvrViewerRemoteAdapter adapter) { RemoteAdapter() = std::move(adapter); }
std::unique_ptr<dvrViewerRemoteBoard> MakeViewerRemoteBoard(const std::shared_ptr<dvrBoard>& board) {
  return board && RemoteAdapter() ? RemoteAdapter()(board) : nullptr;
}
void SetViewerToneSink(std::function<void(int, int)> sink) { ToneSink() = std::move(sink); }

// A camera window as the engine sees it: the identifier and the virtual camera its frames go to,
// taken on the GUI thread, so that a search on the worker never touches the window.
class dvrViewerWindow::WindowLink : public dvrPlaybackWindow {
 public:
  // The identifier, input and camera are copied once. A window whose camera is not a
  // dvrVirtualCamera gets a null camera_, and every frame call then returns 0.
  explicit WindowLink(dvrCameraWindow* w)
      : window(w), input(StoredInput(w->GetCameraId())), id_(w->GetCameraId()),
        camera_(std::dynamic_pointer_cast<dvrVirtualCamera>(w->GetCamera())) {}
  // The input the camera records under (-1: none known), which its day counts are kept by.
  static int StoredInput(const std::string& id) {
    // Gives -1 when there is no registry or the registry does not know the identifier.
    std::shared_ptr<dvrCamera> stored = g_registry ? g_registry->FindCamera(id) : nullptr;
    return stored ? stored->GetInput().input.load() : -1;
  }
  std::string CameraIdentifier() const override { return id_; }
  int ShowRecordedFrame(int drive, int page, uint32_t frame) override {
    return camera_ ? camera_->ShowRecordedFrame(drive, page, frame) : 0;
  }
  // The frame number is ignored: the index record alone picks the frame.
  int ShowIndexedFrame(int drive, int page, uint32_t, const dvrIndexRecord& record) override {
    return camera_ ? camera_->ShowRecordedFrame(drive, page, record) : 0;
  }
  int FetchRecordedFrame(int drive, int page, const dvrIndexRecord& record) override {
    // Only a remote playback camera fetches; any other camera returns 0.
    auto* remote = dynamic_cast<dvrRemotePlaybackCamera*>(camera_.get());
    return remote ? remote->FetchRecordedFrame(drive, page, record) : 0;
  }
  bool Shows(dvrCameraWindow* w) const {
    // A link is reused only while window, identifier and camera are all unchanged;
    // SyncPlaybackWindows rebuilds it otherwise.
    return window == w && id_ == w->GetCameraId() && camera_ == w->GetCamera();
  }
  dvrCameraWindow* const window;  // compared only, on the GUI thread
  const int input;

 private:
  const std::string id_;
  const std::shared_ptr<dvrVirtualCamera> camera_;
};

// A masked search's steps on the engine, made on the worker with the engine's mutex held.
class dvrViewerWindow::SearchSteps : public dvrSearchEngine {
 public:
  explicit SearchSteps(dvrPlayback& p) : p_(p) {}
  int Step() override { return p_.ReadNext(); }
  // The engine's speed falling to 0 is taken as the day's end.
  bool AtDayEnd() override { return p_.GetSpeed() == 0; }
  void Pause() override { p_.Pause(); }

 private:
  dvrPlayback& p_;
};

// The tick's read steps on this viewer.
class dvrViewerWindow::Stepper : public dvrViewerStepper {
 public:
  explicit Stepper(dvrViewerWindow& v) : v_(v) {}
  int Speed() override {
    // Takes the engine mutex because a worker search may be stepping the engine.
    dvrGuiEngineHold hold(v_.engineMutex_);
    return v_.playback_->GetSpeed();
  }
  int ShowFrame() override { return v_.ShowFrame(); }
  void Pause() override { v_.playback_->Pause(); }
  void ShowSearchProgress() override { v_.ShowSearchProgress(); }
  // False unless the wait window exists and is shown.
  bool SearchAborted() override { return v_.wait_ && v_.waitShown_ && v_.wait_->IsAborted(); }
  void CloseSearchProgress() override { v_.CloseSearchProgress(); }
  void Tone(int hz, int ms) override {
    if (ToneSink())
      ToneSink()(hz, ms);
    else
      wxBell();
  }
  bool SearchRunning() override { return v_.searcher_.Active(); }
  void StartSearch() override { v_.StartSearch(); }
  void StopSearch() override { v_.StopSearch(); }
  bool MaskPainted() override { return v_.AnyMaskPainted(); }
  void SearchRefusedWithoutMask() override {
    // Deferred to the event loop so the modal box does not run inside the tick; the viewer is
    // captured by reference.
    v_.CallAfter([&v = v_] {
      ShowMessageBox(&v, Tr("Paint the area to search in a camera window's mask first."), wxOK | wxICON_INFORMATION);
    });
  }
  void SearchEndedWithoutHit() override {
    v_.CallAfter([&v = v_] {
      ShowMessageBox(&v, Tr("The masked search reached the end of the day without motion in a painted area."),
                     wxOK | wxICON_INFORMATION);
    });
  }

 private:
  dvrViewerWindow& v_;
};

wxIMPLEMENT_DYNAMIC_CLASS(dvrViewerWindow, dvrCameraParentWindow);

// Menu ids kCameraMenuBase..+255 pick cameras. Every button id reaches OnPlaybackButton, which
// skips those it does not handle. The mouse entries serve the minute bar.
wxBEGIN_EVENT_TABLE(dvrViewerWindow, dvrCameraParentWindow)
  EVT_MENU_RANGE(kCameraMenuBase, kCameraMenuBase + 255, dvrViewerWindow::OnCameraMenu)
  EVT_BUTTON(wxID_ANY, dvrViewerWindow::OnPlaybackButton)
  EVT_TOOL(kToolSearchAgain, dvrViewerWindow::OnSearchAgain)
  EVT_TOOL(kToolMaskedSearch, dvrViewerWindow::OnMaskedSearch)
  EVT_LEFT_DOWN(dvrViewerWindow::OnMinuteBarMouse)
  EVT_MOTION(dvrViewerWindow::OnMinuteBarMouse)
wxEND_EVENT_TABLE()

dvrViewerWindow::dvrViewerWindow() = default;

dvrViewerWindow::dvrViewerWindow(int source, std::unique_ptr<dvrViewerRemoteBoard> board)
    : dvrCameraParentWindow(U(Tr("Viewer")), 1), source_(source), board_(std::move(board)) {
  wxASSERT(wxIsMainThread());
  SetMenuBar(GetParentMenuBar());
  wxToolBar* tb = GetToolBar();
  tb->AddSeparator();
  timeBox_ = new wxStaticText(tb, wxID_ANY, "00:00:00", wxPoint(400, 0));
  timeBox_->SetFont(wxFont(26, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
  tb->AddControl(timeBox_);
  tb->AddSeparator();
  tb->AddTool(kToolSearchAgain, U(Tr("Search again")), wxBitmap(kalenteri_xpm), U(Tr("Search again")));
  tb->AddCheckTool(kToolMaskedSearch, U(Tr("Masked search")), wxBitmap(taehtaein_xpm), wxNullBitmap,
                   U(Tr("Masked search")));
  tb->Realize();
  Show();
  SetIcon(wxIcon(viewer32_xpm));
  // Publishes this viewer's window list and count through the globals; the destructor clears them
  // only if they still point here.
  ViewerCameraWindows = list_;
  ViewerCameraWindowCount = &listCount_;
  Bind(wxEVT_SIZE, &dvrViewerWindow::OnSizeViewer, this);
  Bind(kEvtSearchEnded, &dvrViewerWindow::OnSearchEnded, this);
  // Source 9 plays from the remote board. Without a connected board, playback_ stays null and
  // Start is never queued, so each method that checks playback_ returns early.
  if (source_ == 9) {
    if (!board_ || !board_->IsConnected()) {
      // Shown from the event loop, once the manager holds this viewer.
      CallAfter([this] {
        ShowMessageBox(this, Tr("There is no connection to remote server!\nPlease check that the network connection is working."),
                       wxOK | wxICON_WARNING);
      });
      return;
    }
    playback_ = std::make_unique<dvrPlayback>(board_->PlaybackClient());
  } else {
    playback_ = std::make_unique<dvrPlayback>(0);
  }
  // The camera windows and the first search come from the event loop: the manager fills its slot
  // when this constructor has returned, and a modal dialog must not run inside it.
  CallAfter([this] { Start(); });
}

dvrViewerWindow::~dvrViewerWindow() {
  // The worker is stopped first so nothing steps the engine while it is torn down. closing_ makes
  // a pending Start or a returning dialog do nothing, and ready 0 with busy 1 stops Tick.
  StopSearch();
  closing_ = true;
  SetReady(0);
  SetBusy(1);
  StopAvi();
  CloseSearchProgress();
  if (playback_) {
    playback_->CloseCameras();
    playback_.reset();
  }
  // Cleared only when the globals still name this viewer's list, since another viewer may have
  // replaced them.
  if (ViewerCameraWindows == list_) {
    ViewerCameraWindows = nullptr;
    ViewerCameraWindowCount = nullptr;
  }
  if (g_guiManager && g_guiManager->TakeLiveWasOpen()) ExecuteCommand("openwindow live");
}

bool dvrViewerWindow::Destroy() {
  StopSearch();
  // While the search dialog is modal, the dialog is ended instead, and Search destroys the viewer
  // once ShowModal returns.
  if (dialog_ && dialog_->IsModal()) {
    destroyAfterDialog_ = true;
    dialog_->EndModal(wxID_CANCEL);
    return true;
  }
  return dvrCameraParentWindow::Destroy();
}

void dvrViewerWindow::Start() {
  if (closing_ || !playback_) return;
  if (source_ == 9)
    ExecuteCommand("openwindow viewercamera * " + board_->Name() + " r");
  else
    ExecuteCommand("openwindow viewercamera *");
  ArrangeForStart();
  Search();
}

int dvrViewerWindow::OpenCameraWindow(const dvrCameraWindowRequest& request) {
  wxASSERT(wxIsMainThread());
  // Returns 0 with no camera or no room for another window, and 1 once the window exists.
  if (!request.camera || !CanAddCameraWindow()) return 0;
  StopSearch();  // the engine's window list changes only with the search stopped
  dvrCameraWindow* w = new dvrCameraWindow(this);
  w->SetPlayback(request.playback ? 1 : 0);
  w->SetCamera(request.camera);
  if (request.ownsCamera) w->SetOwnsCamera(1);
  w->Raise();
  SyncPlaybackWindows();
  return 1;
}

bool dvrViewerWindow::PlaybackListIsCurrent() const {
  const int n = GetCount();
  // True only when the counts agree and each link shows the window now at its index.
  if (n != listCount_ || static_cast<int>(links_.size()) != n) return false;
  for (int i = 0; i < n; ++i)
    if (!links_[i] || !links_[i]->Shows(GetWindowAt(i))) return false;
  return true;
}

// The engine's list follows the window list, changed only with the search stopped; every window
// that registers gets the masked state.
void dvrViewerWindow::SyncPlaybackWindows() {
  // A running search keeps going only if the list is unchanged; otherwise it is stopped before the
  // list is rewritten.
  if (searcher_.Active()) {
    if (PlaybackListIsCurrent()) return;
    StopSearch();
  }
  const int n = GetCount();
  links_.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    dvrCameraWindow* w = GetWindowAt(i);
    // Only changed slots get a new link, so unchanged windows keep theirs.
    if (!links_[i] || !links_[i]->Shows(w)) links_[i] = std::make_unique<WindowLink>(w);
    list_[i] = links_[i].get();
    // The search's choice goes with the camera, wherever its window now is in the list; a camera
    // that was not in the search plays.
    playback_->windowShown[i] = unsearched_.count(links_[i]->CameraIdentifier()) ? 0u : 1u;
    playback_->windowInput[i] = static_cast<uint32_t>(links_[i]->input);
    // Mask painting follows the toggle in every window, opened before it or after.
    if (w->GetMaskEdit() != masked_) w->SetMaskEdit(masked_);
    if (auto v = std::dynamic_pointer_cast<dvrVirtualCamera>(w->GetCamera())) v->SetMaskedSearch(masked_);
  }
  listCount_ = n;
  playback_->searchCameraCount = static_cast<uint32_t>(n);
}

void dvrViewerWindow::StartSearch() {
  SyncPlaybackWindows();
  // Each search gets a new number, so an end event from an earlier search is recognised and
  // dropped.
  const int number = ++searchNumber_;
  searcher_.Start([this, number](const std::atomic<bool>& stop) {
    SearchSteps steps(*playback_);
    const dvrSearchEnd end = RunMaskedSearch(engineMutex_, steps, stop);
    // A stopped search posts nothing; any other end goes back to the GUI thread as the event's
    // extra long.
    if (end == dvrSearchEnd::Stopped) return;
    auto* done = new wxThreadEvent(kEvtSearchEnded);
    done->SetInt(number);
    done->SetExtraLong(static_cast<long>(end));
    wxQueueEvent(this, done);
  });
}

void dvrViewerWindow::OnSearchEnded(wxThreadEvent& event) {
  // Events from a search since stopped or restarted carry an older number and are ignored.
  if (event.GetInt() != searchNumber_) return;
  StopSearch();  // the job has returned; this only joins it
  // Raising the number again makes any further event of this search stale.
  ++searchNumber_;
  // The frame found stays in its camera for the next tick to draw.
  Stepper stepper(*this);
  FinishMaskedSearch(stepper, static_cast<dvrSearchEnd>(event.GetExtraLong()));
}

void dvrViewerWindow::Search() {
  // A second call while the dialog is open does nothing.
  if (!playback_ || dialog_) return;
  StopSearch();
  CloseSearchProgress();
  SyncPlaybackWindows();
  SetReady(0);
  // The controls go before the dialog and are made again only after a search.
  if (controls_) {
    controls_->Destroy();
    controls_ = nullptr;
  }
  std::vector<dvrSearchCamera> cameras;
  std::vector<std::string> ids;
  for (int i = 0; i < GetCount(); ++i) {
    dvrCameraWindow* w = GetWindowAt(i);
    dvrSearchCamera c;
    std::shared_ptr<dvrCamera> cam = w->GetCamera();
    // The dialog lists each camera under its name setting, else under its identifier.
    c.name = cam && cam->GetSettings() ? cam->GetSettings()->GetString("name") : w->GetCameraId();
    if (c.name.empty()) c.name = w->GetCameraId();
    c.input = WindowLink::StoredInput(w->GetCameraId());
    cameras.push_back(c);
    ids.push_back(w->GetCameraId());
  }
  std::function<std::vector<dvrRecordDate>()> remoteDays;
  if (board_) remoteDays = [this] { return board_->RecordedDays(); };
  dvrSearchDialog dialog(this, playback_.get(), cameras, std::move(remoteDays));
  dialog_ = &dialog;
  // ShowModal runs a nested event loop, so the viewer may be closed or destroyed before it
  // returns; closing_ and destroyAfterDialog_ record that.
  const int result = dialog.ShowModal();
  dialog_ = nullptr;
  if (closing_) return;
  if (destroyAfterDialog_) {
    dvrCameraParentWindow::Destroy();
    return;
  }
  if (result != 1) {
    // Closed without searching: the viewer goes, from the event loop.
    CallAfter([this] { Close(true); });
    return;
  }
  // The dialog's flags are by its list, the windows as they were: kept by camera from here on.
  unsearched_.clear();
  // Only the first kMaxCameras windows have a flag to read.
  for (size_t i = 0; i < ids.size() && i < static_cast<size_t>(dvrPlayback::kMaxCameras); ++i)
    if (!playback_->windowShown[i]) unsearched_.insert(ids[i]);
  SyncPlaybackWindows();
  // If the searched hour cannot be sought, the scan from 23 down takes the latest hour with frames
  // that seeks, and the minute stays as SeekHour left it.
  if (!playback_->SeekHour(static_cast<int>(playback_->searchHour))) {
    // After the day's last recorded hour: its last recorded hour.
    for (int h = 23; h >= 0; --h)
      if (playback_->dayCounts.hourFrames[h] && playback_->SeekHour(h)) break;
  } else {
    playback_->SeekMinute(static_cast<int>(playback_->searchMinute));
  }
  // The windows are cleared before the chosen moment is read, which their next tick draws.
  RefreshCameraWindows();
  ShowFrame();
  // New controls sit in the viewer's corner with no inset; SetReady(1) then lets Tick run.
  controls_ = new dvrViewerControls(this);
  controls_->PlaceAtCorner(0);
  SetReady(1);
}

int dvrViewerWindow::ShowFrame() {
  if (!playback_) return 0;
  SyncPlaybackWindows();
  // Returns the number of frames the step showed, 0 when none.
  return playback_->ReadNext();
}

void dvrViewerWindow::RefreshCameraWindows() {
  for (int i = 0; i < GetCount(); ++i) GetWindowAt(i)->UpdateImage();
}

void dvrViewerWindow::ShowSearchProgress() {
  // The wait window is created once per search and advanced one frame per call.
  if (!waitShown_) {
    waitShown_ = 1;
    wait_ = new dvrFunDialog(this, 0);
  }
  wait_->NextFrame();
}

void dvrViewerWindow::CloseSearchProgress() {
  // Does nothing when no wait window is shown, so it can be called on every tick.
  if (!waitShown_) return;
  waitShown_ = 0;
  if (wait_) wait_->Destroy();
  wait_ = nullptr;
}

void dvrViewerWindow::Tick() {
  wxASSERT(wxIsMainThread());
  if (!playback_) return;
  // The title is rebuilt every tick but set only when it differs.
  const wxString title = U(Tr("Viewer") + " - " + GetRecorderName() + " - " + GetCurrentUserName());
  if (g_systemBusy.load()) return;
  if (GetTitle() != title) SetTitle(title);
  // Not ready while the search dialog is up or once teardown starts, so nothing is read then.
  if (!IsReady() || IsBusy()) return;
  SyncPlaybackWindows();
  Stepper stepper(*this);
  RunTickSteps(stepper, masked_ != 0);
  dvrCameraWindow* active = GetActiveWindow();
  if (active && IsRecording() && active->GetCamera()) {
    // While recording, AddAviFrame runs only when the active camera reports no new frame; a 0 from
    // it stops the recording.
    if (active->GetCamera()->GetStatistics().newFrame.load() == 0 && AddAviFrame() == 0) StopAvi();
  }
  for (int i = 0; i < GetCount(); ++i) GetWindowAt(i)->Tick();
  dvrFrameTime t;
  int speed = 0;
  int marks[60];
  {
    // Time, speed and marks are read together under the mutex, since a worker search may be
    // stepping the engine.
    dvrGuiEngineHold hold(engineMutex_);
    t = playback_->GetFrameTime();
    speed = playback_->GetSpeed();
    ComputeMinuteMarks(*playback_, marks);
  }
  const wxString time = wxString::Format("%02d:%02d:%02d", t.hour, t.minute, t.second);
  if (timeBox_->GetLabel() != time) timeBox_->SetLabel(time);
  if (controls_) {
    const wxString ct = wxString::Format("%s %s", U(Tr("Viewer controls")), time);
    if (controls_->GetTitle() != ct) controls_->SetTitle(ct);
    controls_->SetMinute(t.minute);
    controls_->SetSpeed(speed);
    controls_->DrawMinuteBar(marks);
  }
}

void dvrViewerWindow::PlaybackButton(int id) {
  if (!playback_) return;
  StopSearch();
  // Ids 100..106 are the seven buttons from kFirstButton. The step buttons read a frame at once;
  // the others leave it to the next tick.
  switch (id) {
    case 100: playback_->FastBackward(); break;
    case 101: playback_->PlayBackward(); break;
    case 102: playback_->StepBackward(); ShowFrame(); break;
    case 103: playback_->Pause(); break;
    case 104: playback_->StepForward(); ShowFrame(); break;
    case 105: playback_->PlayForward(); break;
    case 106: playback_->FastForward(); break;
    default: break;
  }
}

void dvrViewerWindow::HourButton(int id) {
  if (!playback_) return;
  StopSearch();
  // hrseek and the current minute c choose the minute aimed at in the hour landed on.
  const int hrseek = Global("hrseek");
  const int c = playback_->GetFrameTime().minute;
  const bool forward = id == dvrViewerControls::kHourForward;
  const int hour = static_cast<int>(playback_->currentHour);
  // Backward goes to the nearest earlier hour with frames (SeekHour searches upwards).
  playback_->SeekHour(forward ? hour + 1 : HourSkipLanding(playback_->dayCounts, hour, false));
  const int t = HourTargetMinute(playback_->dayCounts, static_cast<int>(playback_->currentHour), hrseek, c);
  // The target minute is sought only while playing backward, and playback pauses when the hour has
  // no recorded minute. Example: with hrseek 0 and the landing hour's last frames in minute 47,
  // this calls SeekMinute(47).
  if (playback_->GetSpeed() < 0) {
    if (t < 0)
      playback_->Pause();
    else
      playback_->SeekMinute(t);
  }
  RefreshCameraWindows();
  ShowFrame();
  // hrstop pauses after every hour jump, with the new frame already shown.
  if (Global("hrstop")) playback_->Pause();
}

void dvrViewerWindow::OnPlaybackButton(wxCommandEvent& event) {
  const int id = event.GetId();
  // Other ids are skipped so another handler can take them.
  if (id >= 100 && id <= 106)
    PlaybackButton(id);
  else if (id == dvrViewerControls::kHourBack || id == dvrViewerControls::kHourForward)
    HourButton(id);
  else
    event.Skip();
}

void dvrViewerWindow::OnHourButton(wxCommandEvent& event) { HourButton(event.GetId()); }

void dvrViewerWindow::OnSearchAgain(wxCommandEvent&) { Search(); }

// A cell counts as the search counts it (value 1).
bool dvrViewerWindow::AnyMaskPainted() const {
  for (int i = 0; i < GetCount(); ++i) {
    std::shared_ptr<dvrCamera> cam = GetWindowAt(i)->GetCamera();
    std::shared_ptr<dvrImageBuffers> b = cam ? cam->GetImageRef() : nullptr;
    if (!b) continue;
    std::lock_guard<std::recursive_mutex> lock(b->Mutex());
    const uint8_t* mask = b->GetBuffer(DVR_BUF_MASK);
    // Only a cell equal to 1 counts; each mask buffer is read under its own lock.
    if (mask && std::find(mask, mask + DVR_GRID_CELLS, 1) != mask + DVR_GRID_CELLS) return true;
  }
  return false;
}

void dvrViewerWindow::SetMasked(int masked) {
  StopSearch();
  // Any nonzero value is stored as 1, so OnMaskedSearch's 1 - masked_ toggles.
  masked_ = masked ? 1 : 0;
  if (GetToolBar()) GetToolBar()->ToggleTool(kToolMaskedSearch, masked_ != 0);
  // SyncPlaybackWindows carries the new state to every window's mask editing and virtual camera.
  SyncPlaybackWindows();
}

// The toggle also turns mask painting on: a search without a painted cell is refused when it
// would start.
void dvrViewerWindow::OnMaskedSearch(wxCommandEvent&) { SetMasked(1 - masked_); }

void dvrViewerWindow::OnMinuteBarMouse(wxMouseEvent& event) {
  // Only presses and drags with the left button held on the minute bar seek; every other mouse
  // event goes on.
  if (!controls_ || !playback_ || !event.LeftIsDown() || event.GetEventObject() != controls_->GetMinuteBar()) {
    event.Skip();
    return;
  }
  StopSearch();
  const int minute = MinuteAtBarX(event.GetX(), controls_->GetMinuteBar()->GetClientSize().x);
  controls_->SetMinute(minute);
  // The engine seeks only when the minute differs, so a drag within one minute does not seek
  // again.
  if (minute != playback_->GetFrameTime().minute) {
    playback_->SeekMinute(minute);
    ShowFrame();
  }
}

void dvrViewerWindow::OnCameraMenu(wxCommandEvent& event) {
  // The low byte of the id is the camera's place in the registry list; ids past its end are
  // ignored.
  const int i = event.GetId() & 0xff;
  if (!g_registry) return;
  const auto cams = g_registry->GetCameras();
  if (i >= static_cast<int>(cams.size())) return;
  const std::string id = cams[static_cast<size_t>(i)]->GetId();
  for (int k = 0; k < GetCount(); ++k)
    if (GetWindowAt(k)->GetCameraId() == id) return;
  if (source_ == 9 && board_)
    ExecuteCommand("openwindow viewercamera " + id + " " + board_->Name() + " r");
  else
    ExecuteCommand("openwindow viewercamera " + id);
}

bool dvrViewerWindow::PlayedDay(dvrRecordDate& day) const {
  if (!playback_) return false;
  dvrGuiEngineHold hold(engineMutex_);
  day = playback_->GetFrameTime().date;
  // A day of 0 means no frame has been shown yet.
  if (day.day != 0) return true;
  // No frame shown yet: the day searched.
  if (playback_->searchYear < 1900 || playback_->searchMonth < 1 || playback_->searchDay < 1) return false;
  // Stored like the frame date, with the year from 1900 and the month from 0, so search month 3
  // becomes 2.
  day.year = static_cast<uint16_t>(playback_->searchYear - 1900);
  day.month = static_cast<uint8_t>(playback_->searchMonth - 1);
  day.day = static_cast<uint8_t>(playback_->searchDay);
  return true;
}

bool dvrViewerWindow::PlayedMoment(struct tm& when) const {
  if (!playback_) return false;
  dvrGuiEngineHold hold(engineMutex_);
  const dvrFrameTime shown = playback_->GetFrameTime();
  // Zeroed first, so the seconds of a searched moment are 0.
  when = {};
  if (shown.date.day != 0) {
    when.tm_year = shown.date.year;
    when.tm_mon = shown.date.month;
    when.tm_mday = shown.date.day;
    when.tm_hour = shown.hour;
    when.tm_min = shown.minute;
    when.tm_sec = shown.second;
    return true;
  }
  if (playback_->searchYear < 1900 || playback_->searchMonth < 1 || playback_->searchDay < 1) return false;
  when.tm_year = static_cast<int>(playback_->searchYear) - 1900;
  when.tm_mon = static_cast<int>(playback_->searchMonth) - 1;
  when.tm_mday = static_cast<int>(playback_->searchDay);
  when.tm_hour = static_cast<int>(playback_->searchHour);
  when.tm_min = static_cast<int>(playback_->searchMinute);
  return true;
}

void dvrViewerWindow::OnSizeViewer(wxSizeEvent& event) {
  // Skipped first so the size event still reaches the default handling; the controls follow only
  // with scontrollock set, 5 pixels in.
  event.Skip();
  if (!controls_ || !Global("scontrollock")) return;
  controls_->PlaceAtCorner(5);
}
