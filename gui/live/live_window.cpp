/*
 * Frame of the live view: at start it opens one camera window per registered camera, then on each
 * main-timer tick it keeps its title, opens windows for cameras of client boards whose connect has
 * newly ended, paces recording, draws the windows whose frame is due and ends a timed enlargement.
 * Enlargement requests go to dvrEnlargement, which decides which window identifier is enlarged and
 * which must leave full screen. This frame then creates or destroys the single dvrFullScreenFrame
 * held in fullScreen_, whose view the camera window draws into through SetFullScreenView. Items of
 * "&Cameras" map by index onto the registry's camera list.
 */
#include "gui/live/live_window.h"

#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include <chrono>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/registry.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/live/arrange.h"
#include "gui/live/camera_menus.h"
#include "gui/draw/camera_panel.h"
#include "gui/live/camera_window.h"
#include "gui/live/mdi_area.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/client_board.h"

#include "resources/icons/live32.xpm"

namespace {

// Converts a UTF-8 std::string to a wxString for titles and labels.
wxString U(const std::string& s) { return wxString::FromUTF8(s); }

// A global integer setting; 0 when there are no global settings.
int Global(const char* key) { return g_globalSettings ? g_globalSettings->GetInt(key) : 0; }

// Wall-clock time in milliseconds since the epoch, kept as the last tick time; timing decisions
// use dvr::MonotonicMs instead.
int64_t WallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The full-screen picture of one camera window: a borderless top-level frame with its own view
// on the same camera, drawn by that window's tick. Esc ends the enlargement.
class dvrFullScreenFrame : public wxFrame {
 public:
  dvrFullScreenFrame(dvrLiveWindow* owner, dvrCameraWindow* window)
      // Full screen takes the decorations away (a frame made without them is not made full
      // screen by every window manager).
      : wxFrame(nullptr, wxID_ANY, window->GetTitle(), wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE),
        owner_(owner),
        windowId_(window->GetWindowIdentifier()) {
    SetBackgroundColour(*wxBLACK);
    // "drawmode" 0 picks dvrCameraPanel and any other value the bitmap panel; both are held as
    // dvrCameraPanel*.
    if (Global("drawmode") == 0)
      view_ = new dvrCameraPanel(this);
    else
      view_ = new dvrCameraBitmapPanel(this);
    // The view shows the window's camera; ShowFullScreen hands this view to the window so that the
    // window's tick draws it.
    view_->SetCamera(window->GetCamera());
    // Keeps the view filling the client area; Skip lets the frame's own size handling run as well.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
      view_->SetSize(GetClientSize());
      e.Skip();
    });
    // Esc is looked for both in the char hook and in plain char events, so it ends the enlargement
    // whichever of them delivers it.
    Bind(wxEVT_CHAR_HOOK, &dvrFullScreenFrame::OnKey, this);
    Bind(wxEVT_CHAR, &dvrFullScreenFrame::OnKey, this);
    // A close is handled only by ending the enlargement: the frame goes away when EndEnlargement
    // reaches LeaveFullScreen for this window, and it stays if nothing was enlarged.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { owner_->EndEnlargement("closed"); });
    Show();
    ShowFullScreen(true, wxFULLSCREEN_ALL);
    // Sized again after ShowFullScreen because full screen changes the client size.
    view_->SetSize(GetClientSize());
    Raise();
    view_->SetFocus();
  }
  int WindowId() const { return windowId_; }
  dvrCameraPanel* View() const { return view_; }

 private:
  void OnKey(wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE)
      owner_->EndEnlargement("Esc");
    else
      e.Skip();
  }

  dvrLiveWindow* owner_;
  int windowId_;
  dvrCameraPanel* view_ = nullptr;
};

wxIMPLEMENT_DYNAMIC_CLASS(dvrLiveWindow, dvrCameraParentWindow);

// Menu ids from kCameraMenuBase up to kCameraMenuBase + 256 all go to OnCameraMenu, which turns
// them into a camera index.
wxBEGIN_EVENT_TABLE(dvrLiveWindow, dvrCameraParentWindow)
  EVT_MENU_RANGE(kCameraMenuBase, kCameraMenuBase + 256, dvrLiveWindow::OnCameraMenu)
wxEND_EVENT_TABLE()

dvrLiveWindow::dvrLiveWindow() : dvrCameraParentWindow(U(Tr("Live image")), 0) {
  wxASSERT(wxIsMainThread());
  SetMenuBar(GetParentMenuBar());
  BuildRemoteMenu();
  GetToolBar()->Realize();
  Show();
  SetIcon(wxIcon(live32_xpm));
  // A window for every camera, in list order (what "openwindow camera *" does; the GUI manager
  // fills its slot only once this constructor has returned).
  if (g_registry) {
    // Each client board's ended-connect count is recorded before any window opens, so
    // OpenConnectedCameras reacts only to connects that end after this point.
    for (const auto& board : g_registry->GetBoards())
      if (auto* client = dynamic_cast<dvrClientBoard*>(board.get())) seenConnects_[client] = client->GetEndedConnects();
    for (const auto& camera : g_registry->GetCameras()) {
      dvrCameraWindowRequest request;
      request.camera = camera;
      OpenCameraWindow(request);
    }
  }
  // Arranged before SetReady(1): until then Tick keeps only the title.
  ArrangeForStart();
  SetReady(1);
}

dvrLiveWindow::~dvrLiveWindow() {
  SetReady(0);
  // The full-screen frame is a separate top-level window, so it is destroyed here and not as a
  // child of this frame.
  if (fullScreen_) {
    fullScreen_->Destroy();
    fullScreen_ = nullptr;
  }
}

wxString dvrLiveWindow::MakeTitle() {
  return U(Tr("Live image") + " - " + GetRecorderName() + " - " + GetCurrentUserName());
}

void dvrLiveWindow::Tick() {
  wxASSERT(wxIsMainThread());
  // While the system is busy even the title waits; once the title is kept, a frame that is not
  // ready or is busy does nothing more.
  if (g_systemBusy.load()) return;
  const wxString title = MakeTitle();
  if (GetTitle() != title) SetTitle(title);
  if (!IsReady() || IsBusy()) return;
  FollowRemoteBoards();
  FollowCameraTitles();
  OpenConnectedCameras();
  SetLastTickTime(WallClockMs());
  // Monotonic time drives the pacer and the enlargement timer.
  const uint64_t now = dvr::MonotonicMs();
  if (IsRecording()) Pacer().Tick(now, *this);
  for (int i = 0; i < GetCount(); ++i) {
    dvrCameraWindow* w = GetWindowAt(i);
    // The PTZ stop is checked for every window on each tick; drawing happens only for windows
    // whose frame is due.
    w->CheckPtzStop();
    if (w->IsFrameDue()) w->Tick();
  }
  // Identifier of a window whose timed enlargement ran out, or kNone.
  const int leave = enlargement_.Tick(now);
  if (leave != dvrEnlargement::kNone) LeaveFullScreen(leave);
}

int dvrLiveWindow::OpenCameraWindow(const dvrCameraWindowRequest& request) {
  wxASSERT(wxIsMainThread());
  // Returns 1 when a window was made; returns 0 when there is no camera, or when the window limit
  // is reached, which is logged.
  if (!request.camera) return 0;
  if (!CanAddCameraWindow()) {
    dvr::Logf("Camera %s: the live view holds %d camera windows; no more can be opened.",
              dvr::EscapeControl(request.camera->GetId()).c_str(), kMaxWindows);
    return 0;
  }
  dvrCameraWindow* w = new dvrCameraWindow(this);
  w->SetPlayback(request.playback ? 1 : 0);
  w->SetCamera(request.camera);
  if (request.ownsCamera) w->SetOwnsCamera(1);
  if (request.moveTo) w->Move(request.x, request.y);
  w->Raise();
  return 1;
}

void dvrLiveWindow::OpenConnectedCameras() {
  if (!g_registry) return;
  bool added = false;
  for (const auto& board : g_registry->GetBoards()) {
    auto* client = dynamic_cast<dvrClientBoard*>(board.get());
    if (!client) continue;
    // operator[] adds a zero entry for a board not seen before, so a board that appears later
    // counts as new once it has any ended connect.
    uint64_t& seen = seenConnects_[client];
    const uint64_t ended = client->GetEndedConnects();
    if (ended == seen) continue;
    seen = ended;
    // Already marked as seen even when the connect failed or the board is still waited for, so
    // that connect never opens windows later.
    if (!client->LastConnectSucceeded() || IsWaitingForRemote(client)) continue;
    for (const auto& camera : g_registry->CamerasOfBoard(client)) {
      bool shown = false;
      // Cameras that already have a window are skipped; cameras are compared by pointer.
      for (int i = 0; i < GetCount() && !shown; ++i) shown = GetWindowAt(i)->GetCamera() == camera;
      if (shown) continue;
      dvrCameraWindowRequest request;
      request.camera = camera;
      if (OpenCameraWindow(request)) added = true;
    }
  }
  // The menu and the arrangement change only when at least one window was opened.
  if (!added) return;
  UpdateCamerasMenu();
  ArrangeForStart();
}

// ---------------------------------------------------------------------------------------------
// Enlargement

void dvrLiveWindow::EnlargeWindow(int number, bool on, int seconds) {
  wxASSERT(wxIsMainThread());
  // Enlarge ignores a null or unregistered window.
  Enlarge(GetWindowAt(number), on, seconds);
}

void dvrLiveWindow::EnlargeBoardInput(const std::string& boardName, int input, bool on, int seconds) {
  wxASSERT(wxIsMainThread());
  std::shared_ptr<dvrBoard> board = g_registry ? g_registry->FindBoard(boardName) : nullptr;
  dvrCameraWindow* found = nullptr;
  if (board)
    for (const auto& camera : g_registry->CamerasOfBoard(board.get())) {
      // Only cameras on the requested input count; the first window found showing one of them is
      // enlarged.
      if (camera->GetInput().input.load() != input) continue;
      for (int i = 0; i < GetCount() && !found; ++i)
        if (GetWindowAt(i)->GetCamera() == camera) found = GetWindowAt(i);
      if (found) break;
    }
  if (!found) {
    dvr::Logf("%s: no camera window shows input %d of board %s.", on ? "EnlargeWindow" : "DeEnlargeWindow", input,
              dvr::EscapeControl(boardName).c_str());
    return;
  }
  Enlarge(found, on, seconds);
}

void dvrLiveWindow::Enlarge(dvrCameraWindow* window, bool on, int seconds) {
  if (!window || !IsRegistered(window)) return;
  // A release does not name a window: whatever dvrEnlargement holds is released.
  if (!on) {
    enlargement_.Release();
    return;
  }
  // c.leave names a window whose full screen must end before the new one is shown.
  const dvrEnlargement::Change c = enlargement_.Enlarge(window->GetWindowIdentifier(), seconds, dvr::MonotonicMs());
  if (c.leave != dvrEnlargement::kNone) LeaveFullScreen(c.leave);
  ShowFullScreen(window);
}

void dvrLiveWindow::ShowFullScreen(dvrCameraWindow* window) {
  // The same window already full screen: nothing changes. A different one leaves first, so at most
  // one full-screen frame exists.
  if (fullScreen_ && fullScreen_->WindowId() == window->GetWindowIdentifier()) return;
  if (fullScreen_) LeaveFullScreen(fullScreen_->WindowId());
  fullScreen_ = new dvrFullScreenFrame(this, window);
  // LeaveFullScreen sets this back to null before the frame is destroyed, so the window never
  // draws into a destroyed view.
  window->SetFullScreenView(fullScreen_->View());
  dvr::Logf("Camera window %s shown full screen.", dvr::EscapeControl(window->GetCameraId()).c_str());
}

void dvrLiveWindow::LeaveFullScreen(int windowId) {
  // Ignored unless this identifier is the one shown full screen.
  if (!fullScreen_ || fullScreen_->WindowId() != windowId) return;
  // The camera window may already be gone; then only the frame is removed.
  if (dvrCameraWindow* w = WindowById(windowId)) w->SetFullScreenView(nullptr);
  fullScreen_->Hide();
  // Hidden first so it vanishes at once, since wxWidgets defers the destruction of top-level
  // windows.
  fullScreen_->Destroy();
  fullScreen_ = nullptr;
}

void dvrLiveWindow::EndEnlargement(const char* why) {
  // End gives the enlarged identifier, or kNone when nothing was enlarged; in that case nothing is
  // logged or left.
  const int id = enlargement_.End();
  if (id == dvrEnlargement::kNone) return;
  dvr::Logf("Full-screen enlargement ended (%s).", why);
  LeaveFullScreen(id);
}

void dvrLiveWindow::OnCameraWindowClosing(dvrCameraWindow* window) {
  dvrCameraParentWindow::OnCameraWindowClosing(window);
  // A closing window takes its enlargement with it; no other window inherits it.
  const int id = window->GetWindowIdentifier();
  // Forget reports whether this window was the enlarged one; only then is its full screen left.
  if (enlargement_.Forget(id)) LeaveFullScreen(id);
}

dvrCameraWindow* dvrLiveWindow::WindowById(int id) const {
  // Linear search by window identifier; null when no window has it.
  for (int i = 0; i < GetCount(); ++i)
    if (GetWindowAt(i)->GetWindowIdentifier() == id) return GetWindowAt(i);
  return nullptr;
}

dvrCameraWindow* dvrLiveWindow::GetEnlargedWindow() const {
  const int id = enlargement_.Enlarged();
  return id == dvrEnlargement::kNone ? nullptr : WindowById(id);
}

wxFrame* dvrLiveWindow::GetFullScreenFrame() const { return fullScreen_; }

// ---------------------------------------------------------------------------------------------
// "&Cameras"

void dvrLiveWindow::OnCameraMenu(wxCommandEvent& event) {
  const int i = event.GetId() - kCameraMenuBase;
  if (!g_registry) return;
  const auto cameras = g_registry->GetCameras();
  // An id beyond the current camera list is ignored.
  if (i < 0 || i >= static_cast<int>(cameras.size())) return;
  const std::string id = cameras[i]->GetId();
  for (int k = 0; k < GetCount(); ++k) {
    dvrCameraWindow* w = GetWindowAt(k);
    // A camera that already has a window gets no second one: that window is restored if iconized
    // and is otherwise left as it is.
    if (w->GetCameraId() != id) continue;
    if (w->IsIconized()) w->Restore();
    return;
  }
  // Otherwise the window is opened through the same command as "openwindow camera <id>".
  ExecuteCommand("openwindow camera " + id);
}
