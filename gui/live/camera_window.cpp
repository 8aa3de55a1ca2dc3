/*
 * Runs one camera's child window inside a camera parent frame. It builds a view panel and binds a
 * camera, held weakly or owned. On each main-timer tick it steps the pointer's PTZ state, then
 * lets DecideCameraDraw choose between the picture, the idle picture and nothing. Pointer events
 * from the view feed the dvrPtzState under PtzGuard, and the moves it yields go out as command
 * lines through SendPtz, which record-viewer windows never send. Handlers that open modal dialogs
 * keep a weak reference and test it afterwards, because ticks and command lines run while a dialog
 * is open and may close the window.
 */
#include "gui/live/camera_window.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/weakref.h>

#include <ctime>
#include <vector>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/virtual_camera.h"
#include "core/interpreter.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/live/camera_menus.h"
#include "gui/draw/camera_panel.h"
#include "gui/live/camera_parent_window.h"
#include "gui/live/camera_tick.h"
#include "gui/draw/gl_canvas.h"
#include "gui/message_box.h"
#include "gui/modal_guard.h"
#include "gui/export/still_names.h"
#include "platform/clock.h"
#include "platform/log.h"

#include "resources/icons/camera16.xpm"

namespace {

// UTF-8 bytes to a wxString, used for the camera and translated strings handed to the toolkit.
wxString U(const std::string& s) { return wxString::FromUTF8(s); }


// Without a global table every key reads 0, so drawmode, showstatus and showcamnum take their 0
// behaviour: a dvrCameraPanel view, no statistics and no camera number in the title.
int Global(const char* key) { return g_globalSettings ? g_globalSettings->GetInt(key) : 0; }

// Setting key of preset n; for example, 3 gives "domepresetname3".
std::string PresetKey(int n) { return "domepresetname" + std::to_string(n); }

// The camera's name for preset n, "" when it has none or no key for it.
dvrPresetNames PresetNamesOf(const std::shared_ptr<dvrCamera>& cam) {
  // The lambda captures the shared_ptr by value, so the camera lives as long as the returned
  // function does; a null camera answers "" for every n.
  return [cam](int n) { return cam ? cam->GetSettings()->GetString(PresetKey(n)) : std::string(); };
}

// PtzLock(), unless this thread holds the interpreter's lock already (a window word's handler, or
// a modal loop that a line opened): taken then it would come after that lock, never before it.
// The state itself is only touched on the GUI thread.
class PtzGuard {
 public:
  PtzGuard() {
    // With the interpreter's lock already held, the unique_lock stays empty and releases nothing
    // when destroyed; otherwise PtzLock() is held until the guard goes out of scope.
    if (!dvrCommandInterpreter::HeldByThisThread()) lock_ = std::unique_lock<std::mutex>(PtzLock());
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Only marked for the translation catalogue here; OnMouseHelp translates it when it is shown.
const char* const kMouseHelp = wxTRANSLATE(
    "Mouse buttons and movement:\n\nLeft click - center (approximately) at the click location.\nLeft drag - camera "
    "follows the mouse.\nRight click - popup menu.\nMouse wheel - zoom in and out. Press Ctrl simultaneously to zoom "
    "quicker.\nMiddle click - stop dome movement and zoom immediately.\n\nPlease close this dialog to continue.");

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(dvrCameraWindow, dvrMdiChild);

// Left down, left up, double click and leaving all reach OnLeftMouse, which tells them apart by
// the event's flags; OnMotion routes drags with a button held to the left or right handler.
wxBEGIN_EVENT_TABLE(dvrCameraWindow, dvrMdiChild)
  EVT_SIZE(dvrCameraWindow::OnSize)
  EVT_MAXIMIZE(dvrCameraWindow::OnMaximize)
  EVT_ICONIZE(dvrCameraWindow::OnIconize)
  EVT_RIGHT_DOWN(dvrCameraWindow::OnRightMouse)
  EVT_MENU(kSaveImageId, dvrCameraWindow::OnSaveImage)
  EVT_MENU(kSaveDomePresetId, dvrCameraWindow::OnSaveDomePreset)
  EVT_MENU(kMouseHelpId, dvrCameraWindow::OnMouseHelp)
  EVT_MENU_RANGE(kSetDomeTextId, 2048, dvrCameraWindow::OnSetDomeText)
  EVT_MENU_RANGE(kPresetMenuBase, kPresetMenuBase + kPresetCount, dvrCameraWindow::OnGotoPreset)
  EVT_LEFT_DOWN(dvrCameraWindow::OnLeftMouse)
  EVT_LEFT_UP(dvrCameraWindow::OnLeftMouse)
  EVT_LEAVE_WINDOW(dvrCameraWindow::OnLeftMouse)
  EVT_LEFT_DCLICK(dvrCameraWindow::OnLeftMouse)
  EVT_MIDDLE_DOWN(dvrCameraWindow::OnMiddleDown)
  EVT_MOUSEWHEEL(dvrCameraWindow::OnMouseWheel)
  EVT_MOTION(dvrCameraWindow::OnMotion)
  EVT_CLOSE(dvrCameraWindow::OnClose)
  EVT_ACTIVATE(dvrCameraWindow::OnActivated)
wxEND_EVENT_TABLE()

dvrCameraWindow::dvrCameraWindow() = default;

dvrCameraWindow::dvrCameraWindow(dvrCameraParentWindow* parent) { Construct(parent); }

// The view type comes from drawmode (0 gives dvrCameraPanel, anything else dvrCameraBitmapPanel).
// The view is created and sized before the window registers with the parent, so the parent never
// sees a window without a view.
void dvrCameraWindow::Construct(dvrCameraParentWindow* parent) {
  wxASSERT(wxIsMainThread());
  windowId_ = wxWindow::NewControlId();
  Create(parent->GetArea(), windowId_, U(Tr("Camera title")), wxPoint(50, 50), wxSize(352, 300));
  parent_ = parent;
  if (Global("drawmode") == 0)
    view_ = new dvrCameraPanel(this);
  else
    view_ = new dvrCameraBitmapPanel(this);
  if (Global("showstatus") == 1) view_->ShowStatistics(1);
  view_->SetSize(GetContentRect());
  // Set before Show because the size, iconize and mouse handlers ignore everything while alive_ is
  // 0.
  alive_ = 1;
  Show();
  SetIcon(wxBitmap(camera16_xpm));
  parent_->AddCameraWindow(windowId_, this);
}

dvrCameraWindow::~dvrCameraWindow() {
  // The parent forgets the window first, so it never reaches it while it is being destroyed.
  if (parent_) parent_->ForgetCameraWindow(this);
  // The view lets go of the camera before an owned camera is deleted.
  if (view_) view_->SetCamera(nullptr);
  owned_.reset();
}

// The camera is bound weakly, and an owned camera other than the new one is released, so
// SetOwnsCamera has to follow SetCamera to own the new camera. cameraId_ is copied now so that
// dome lines and log lines still name the camera after it has gone. Binding nullptr leaves the
// title as it was.
void dvrCameraWindow::SetCamera(std::shared_ptr<dvrCamera> camera) {
  wxASSERT(wxIsMainThread());
  camera_ = camera;
  if (owned_ != camera) owned_.reset();
  cameraId_ = camera ? camera->GetId() : std::string();
  if (view_) view_->SetCamera(camera);
  if (fullScreen_) fullScreen_->SetCamera(camera);
  if (camera) {
    SetTitle(U(CameraWindowTitle(camera->GetSettings()->GetString("name"), camera->GetInput().input.load(),
                                 Global("showcamnum") != 0, playback_ != 0)));
  }
  if (parent_) parent_->FillWindowList();
}

// An owning window answers owned_, which never expires; a live window answers the weak pointer,
// which is null once the camera is destroyed.
std::shared_ptr<dvrCamera> dvrCameraWindow::GetCamera() const { return owned_ ? owned_ : camera_.lock(); }

// Takes whatever is bound at the moment of the call; with nothing bound, or an expired camera,
// owned_ becomes null.
void dvrCameraWindow::SetOwnsCamera(int owns) { owned_ = owns ? camera_.lock() : nullptr; }

// dueNow_ skips the rate test. Without a camera the rate is 1, so a frame is due about once a
// second after the last tick.
bool dvrCameraWindow::IsFrameDue() const {
  if (dueNow_) return true;
  std::shared_ptr<dvrCamera> cam = GetCamera();
  const int rate = cam ? cam->GetSettings()->GetInt("framerate") : 1;
  return ::IsFrameDue(rate, dvr::MonotonicMs(), lastTickMs_);
}

// The whole PTZ state is replaced, so any drag or pending stop is dropped; the lock keeps readers
// of GetPtzState from seeing the swap halfway.
void dvrCameraWindow::SetPtzClock(std::function<uint64_t()> clock) {
  PtzGuard lock;
  ptz_ = std::make_unique<dvrPtzState>(std::move(clock));
}

// The tick time is stamped and dueNow_ cleared before drawing, so the next IsFrameDue measures
// from this tick, and a MarkFrameDue made while drawing still counts for the next tick.
void dvrCameraWindow::Tick() {
  wxASSERT(wxIsMainThread());
  lastTickMs_ = dvr::MonotonicMs();
  dueNow_ = false;
  // The PTZ step runs on every tick of a live window, before the draw decision and even when
  // nothing is drawn.
  if (!playback_) PtzStep();
  // While a full-screen view is set, it is the one drawn, not the window's own view.
  dvrCameraPanel* view = fullScreen_ ? fullScreen_ : view_;
  std::shared_ptr<dvrCamera> cam = GetCamera();
  std::shared_ptr<dvrBoard> board = cam ? cam->GetBoardRef() : nullptr;
  dvrCameraTickState s;
  s.alive = alive_ != 0;
  // The full-screen picture is drawn while the window itself is iconized.
  s.iconized = !fullScreen_ && IsIconized();
  s.hasView = view != nullptr;
  s.hasCamera = cam != nullptr;
  s.playback = playback_ != 0;
  s.hasBoard = board != nullptr;
  // -1 when there is no camera.
  s.input = cam ? cam->GetInput().input.load() : -1;
  // A camera that says why it gives no picture shows the idle picture, as an input without signal.
  auto hasSignal = [&] { return board->HasSignal(s.input) != 0 && cam->GetNoPictureReason().empty(); };
  switch (DecideCameraDraw(s, refreshCountdown_, hasSignal,
                           [&] { return cam->TryLock() == 1; })) {
    case dvrDrawChoice::Idle: view->Draw(DVR_DRAW_IDLE); break;
    case dvrDrawChoice::Picture: view->Draw(1); break;
    case dvrDrawChoice::Nothing: break;
  }
}

// Clears the camera's picture buffers under their mutex, then runs a tick at once instead of
// waiting for the timer; nothing happens when the camera or its buffers are missing.
void dvrCameraWindow::UpdateImage() {
  std::shared_ptr<dvrCamera> cam = GetCamera();
  std::shared_ptr<dvrImageBuffers> buffers = cam ? cam->GetImageRef() : nullptr;
  if (!buffers) return;
  {
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    buffers->Clear();
  }
  Tick();
}

void dvrCameraWindow::ShowActivityBar(int on) {
  if (view_) view_->ShowActivityBar(on);
}

// A null view sends drawing back to the window's own view; either way the next tick draws.
void dvrCameraWindow::SetFullScreenView(dvrCameraPanel* view) {
  fullScreen_ = view;
  refreshCountdown_ = 0;  // the new view draws at once
  dueNow_ = true;
}

// IsClosing makes a second call, such as OnClose after an explicit CloseNow, do nothing. The drag
// and any pending stop are settled while the camera id is still usable, then the window leaves the
// parent's list so no more ticks reach it. DestroyLater defers the deletion to the event loop, so
// callers further up the stack still hold a live object.
void dvrCameraWindow::CloseNow() {
  if (IsClosing()) return;
  // The dome would go on turning with nobody left to stop it.
  EndPtzDrag();
  {
    PtzGuard lock;
    // A click's countdown that has not fired yet would never send its stop once the window is
    // gone, so it is cancelled and the stop (an empty move) is sent now.
    if (ptz_->stopPending()) {
      ptz_->CancelCountdown();
      SendPtz({});
    }
  }
  if (parent_) {
    // OnCameraWindowClosing runs while the parent still lists the window; RemoveCameraWindow then
    // drops it.
    parent_->OnCameraWindowClosing(this);
    parent_->RemoveCameraWindow(windowId_);
  }
  alive_ = 0;
  if (view_) view_->SetFrozen(true);
  DestroyLater();
}

// ---------------------------------------------------------------------------------------------
// Size and state

void dvrCameraWindow::OnSize(wxSizeEvent& event) {
  // Skip lets the base class handle the size too. Any size change unfreezes the view; while
  // iconized, the view keeps its size.
  event.Skip();
  if (!alive_ || !view_) return;
  view_->SetFrozen(false);
  if (!IsIconized()) view_->SetSize(GetContentRect());
}

void dvrCameraWindow::OnMaximize(wxMaximizeEvent&) {
  if (!alive_ || !view_) return;
  const wxRect c = GetContentRect();
  // The maximized view is as tall as the content and 4:3 wide from its top left corner; for
  // example, 600 px tall gives 600 * 4 / 3 = 800 px wide, whatever the area's width.
  view_->SetSize(c.x, c.y, c.height * 4 / 3, c.height);
  view_->SetFrozen(false);
}

void dvrCameraWindow::OnIconize(wxIconizeEvent& event) {
  if (!alive_ || !view_) return;
  // The view stays frozen for as long as the window is iconized.
  view_->SetFrozen(event.IsIconized());
  // An iconized window has no picture to point at.
  if (event.IsIconized()) EndPtzDrag();
}

// IsRegistered keeps a window that CloseNow has already removed from becoming active again; the
// GetActiveWindow test avoids setting the same window twice.
void dvrCameraWindow::OnActivated(wxActivateEvent& event) {
  // Activated by its caption: the frame's active window follows.
  if (event.GetActive() && alive_ && parent_ && parent_->GetActiveWindow() != this && parent_->IsRegistered(this))
    parent_->SetActiveWindow(this);
}

// The close is neither vetoed nor passed on; CloseNow destroys the window later from the event
// loop.
void dvrCameraWindow::OnClose(wxCloseEvent&) { CloseNow(); }

// ---------------------------------------------------------------------------------------------
// Pointer

bool dvrCameraWindow::IsViewEvent(const wxMouseEvent& event) const {
  // The toolkit also hands a view's unhandled pointer events to the windows around it: only the
  // innermost one counts, or a notch would zoom three times.
  if (!view_) return false;
  // A view with a canvas receives its pointer events on the canvas, so the canvas is the innermost
  // window; without one it is the panel itself.
  const wxObject* source = event.GetEventObject();
  const wxWindow* inner = view_->GetCanvas() ? static_cast<wxWindow*>(view_->GetCanvas()) : view_;
  return source == inner;
}

void dvrCameraWindow::SendPtz(const dvrPtzMove& move) {
  // A window that never had a camera bound has no id and sends nothing.
  if (!playback_ && !cameraId_.empty()) ExecuteCommand(PtzLine(cameraId_, move));
}

// The camera settings and the size are read before the PTZ lock is taken. The size is the view's
// client size because pointer positions are the view's. Each move returned by Step is sent in
// order while the lock is held; without a camera both speeds are 0.
void dvrCameraWindow::PtzStep() {
  std::shared_ptr<dvrCamera> cam = GetCamera();
  const wxSize size = view_ ? view_->GetClientSize() : GetClientSize();
  const int xspeed = cam ? cam->GetSettings()->GetInt("domexspeed") : 0;
  const int yspeed = cam ? cam->GetSettings()->GetInt("domeyspeed") : 0;
  PtzGuard lock;
  for (const dvrPtzMove& m : ptz_->Step(size.x, size.y, xspeed, yspeed)) SendPtz(m);
}

// Returns before locking in record-viewer windows, where SendPtz would send nothing anyway.
void dvrCameraWindow::CheckPtzStop() {
  if (playback_) return;
  PtzGuard lock;
  if (ptz_->StopDue()) SendPtz({});
}

void dvrCameraWindow::EndPtzDrag() {
  PtzGuard lock;
  if (ptz_->EndDrag()) SendPtz({});
}

// Skip comes first so the caption and border keep their own handling. Only events from the view
// steer or paint the mask, since only their positions are view coordinates; activation follows a
// press from anywhere in the window.
void dvrCameraWindow::OnLeftMouse(wxMouseEvent& event) {
  event.Skip();
  if (!alive_ || !view_ || !GetCamera() || !parent_) return;
  const bool fromView = IsViewEvent(event);
  const bool leaving = event.Leaving();
  // held is true for the press itself, or for motion with the left button down that is neither the
  // release nor the pointer leaving; a double click never steers.
  const bool held = event.LeftDown() || (event.LeftIsDown() && !event.LeftUp() && !leaving);
  if (fromView && held && !event.LeftDClick()) {
    PtzGuard lock;
    if (event.LeftDown())
      ptz_->Press(event.GetX(), event.GetY());
    else
      ptz_->Motion(event.GetX(), event.GetY());
  }
  // A release or the pointer leaving ends a drag, whichever window the event came from.
  if (event.LeftUp() || leaving) EndPtzDrag();
  if (maskEdit_ && fromView && held) PaintMask(event.GetX(), event.GetY(), 1);
  // SetActiveWindow may lead to this window being destroyed, so the weak reference is tested
  // before SwapWithFirst and MarkFrameDue touch it.
  wxWeakRef<dvrCameraWindow> self(this);
  if (event.LeftDClick()) {
    parent_->SetActiveWindow(this, true);
    if (self && parent_) parent_->SwapWithFirst(this);
  } else if (event.LeftDown()) {
    parent_->SetActiveWindow(this, true);
  }
  if (self) MarkFrameDue();
}

// Motion with the left button held goes to OnLeftMouse (drag and mask painting); motion with the
// right button held goes to OnRightMouse (mask clearing).
void dvrCameraWindow::OnMotion(wxMouseEvent& event) {
  event.Skip();
  if (event.LeftIsDown())
    OnLeftMouse(event);
  else if (event.RightIsDown())
    OnRightMouse(event);
}

// The stop goes out at once and the countdown is cancelled, so no second stop follows later.
void dvrCameraWindow::OnMiddleDown(wxMouseEvent& event) {
  event.Skip();
  if (!IsViewEvent(event)) return;
  SendPtz({});
  ptz_->CancelCountdown();
}

void dvrCameraWindow::OnMouseWheel(wxMouseEvent& event) {
  // A touchpad's sideways scrolling is no zoom.
  if (!IsViewEvent(event) || event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL) {
    event.Skip();
    return;
  }
  // The event is not skipped, so the windows around the view do not zoom again; Ctrl is passed on
  // for the quicker zoom.
  ptz_->Wheel(event.GetWheelRotation(), event.ControlDown());
}

// In mask editing, the right button clears cells (value 0) both on the press and while dragging;
// otherwise only the press opens the menu.
void dvrCameraWindow::OnRightMouse(wxMouseEvent& event) {
  if (!alive_ || !view_) return;
  if (maskEdit_) {
    if (IsViewEvent(event)) PaintMask(event.GetX(), event.GetY(), 0);
    return;
  }
  // The menu opens on the press, not again for every motion with the button held.
  if (!event.RightDown()) return;
  wxMenu* menu = MakeContextMenu();
  wxWindow* source = dynamic_cast<wxWindow*>(event.GetEventObject());
  wxPoint at = event.GetPosition();
  // An event from the canvas has canvas coordinates; they go through screen coordinates to this
  // window's, which PopupMenu expects.
  if (source && source != this) at = ScreenToClient(source->ClientToScreen(at));
  PopupMenu(menu, at);
  // PopupMenu returns only after the menu has closed, so the menu is deleted here.
  delete menu;
}

// Any nonzero value turns editing on. Live windows only show or hide the mask; record-viewer
// windows also switch the motion map on and, for a virtual camera, set its masked search to match.
void dvrCameraWindow::SetMaskEdit(int on) {
  if (!view_) return;
  maskEdit_ = on ? 1 : 0;
  view_->ShowMotionMask(maskEdit_);
  if (!playback_) return;
  view_->ShowMotionMap(1);
  if (auto v = std::dynamic_pointer_cast<dvrVirtualCamera>(GetCamera())) v->SetMaskedSearch(maskEdit_);
}

// value 1 sets cells and 0 clears them. The mask is shown first so the change is visible, and the
// view is redrawn only after the buffers' lock is released.
void dvrCameraWindow::PaintMask(int x, int y, int value) {
  view_->ShowMotionMask(1);
  std::shared_ptr<dvrCamera> cam = GetCamera();
  std::shared_ptr<dvrImageBuffers> buffers = cam ? cam->GetImageRef() : nullptr;
  if (!buffers) return;
  const wxSize size = view_->GetClientSize();
  {
    // The capture thread and the motion detection read the mask meanwhile.
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    // MaskBrushCells maps the view position to cells of the buffers' grid from the view's size and
    // the grid's size.
    for (const dvrMaskCell& c : MaskBrushCells(x, y, size.x, size.y, buffers->GetGridWidth(), buffers->GetGridHeight()))
      buffers->SetMaskCell(c.column, c.row, value);
  }
  view_->Draw(1);
}

// The caller owns and deletes the returned menu. The dome type decides which dome items appear,
// and the preset names come through PresetNamesOf.
wxMenu* dvrCameraWindow::MakeContextMenu() const {
  std::shared_ptr<dvrCamera> cam = GetCamera();
  wxMenu* menu = new wxMenu(GetTitle());
  const int dometype = cam ? cam->GetSettings()->GetInt("dometype") : 0;
  AppendMenuNodes(menu, BuildCameraContextMenu(dometype, PresetNamesOf(cam)));
  return menu;
}

// ---------------------------------------------------------------------------------------------
// Dome

void dvrCameraWindow::OnGotoPreset(wxCommandEvent& event) {
  // The menu id minus kPresetMenuBase is the preset number; for example, base + 3 gives preset 3.
  // An empty line runs nothing.
  const std::string line = GotoPresetLine(cameraId_, event.GetId() - kPresetMenuBase);
  if (!line.empty()) ExecuteCommand(line);
}

// The camera reference is dropped before each dialog, so an open dialog never keeps a camera
// alive. The id is copied so the store line still names the camera. The choice index is 0-based
// and presets start at 1. The store line may itself close the window, hence the second self test.
void dvrCameraWindow::OnSaveDomePreset(wxCommandEvent&) {
  std::shared_ptr<dvrCamera> cam = GetCamera();
  if (!cam) return;
  const std::vector<std::string> choices = PresetSaveChoices(PresetNamesOf(cam));
  cam.reset();
  wxWeakRef<dvrCameraWindow> self(this);
  const std::string id = cameraId_;
  const int chosen = ShowSingleChoice(dvrDialogOwner(this), Tr("Please choose the desired preset that will be overwritten."),
                                      Tr("Save dome preset"), choices);
  // Ticks and window words ran while the dialog was open: the window may be gone.
  if (!self || chosen < 0) return;
  const int n = chosen + 1;
  ExecuteCommand(StorePresetLine(id, n));
  if (!self) return;
  cam = GetCamera();
  if (!cam) return;
  const std::string key = PresetKey(n);
  char text[512];
  // A camera without a name key for this preset cannot keep a name, so only the store is reported.
  if (cam->GetSettings()->FindKey(key) < 0) {
    snprintf(text, sizeof text, Tr("Preset #%d saved to dome. Presets above 15 cannot be named.").c_str(), n);
    ShowMessageBox(dvrDialogOwner(this), text, wxOK);
    return;
  }
  const wxString current = U(cam->GetSettings()->GetString(key));
  cam.reset();
  snprintf(text, sizeof text, Tr("Preset #%d saved to dome. Please enter a name for this preset.").c_str(), n);
  wxString name;
  {
    dvrDialogOwner owner(this);
    wxTextEntryDialog dlg(owner, U(text), U(Tr("Vantor DVR")), current, wxOK | wxCENTRE);
    UseOwnButtonLabels(&dlg);
    // Closed without OK (Esc, the close box): the old name stays.
    if (dlg.ShowModal() != wxID_OK) return;
    name = dlg.GetValue();
  }
  if (!self) return;
  // The camera is looked up again because it may have gone while the dialog was open; the name is
  // written back to the settings by key.
  if (std::shared_ptr<dvrCamera> c = GetCamera()) c->GetSettings()->SendStringByKey(key, name.utf8_string());
}

// Other ids in the menu range reach this handler and are ignored.
void dvrCameraWindow::OnSetDomeText(wxCommandEvent& event) {
  if (event.GetId() != kSetDomeTextId) return;
  wxWeakRef<dvrCameraWindow> self(this);
  const std::string id = cameraId_;
  wxString text;
  {
    dvrDialogOwner owner(this);
    wxTextEntryDialog dlg(owner,
                          U(Tr("Please enter a line of text to set to the dome.\nTo clear the current text, click "
                               "`OK' without entering anything in the field.")),
                          U(Tr("Set text")), wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    // Every text control among the dialog's children gets the length tooltip.
    for (wxWindow* c : dlg.GetChildren())
      if (auto* t = dynamic_cast<wxTextCtrl*>(c)) t->SetToolTip(U(Tr("The maximum length is 40 characters.")));
    UseOwnButtonLabels(&dlg);
    if (dlg.ShowModal() != wxID_OK) return;
    text = dlg.GetValue();
  }
  if (!self) return;
  // The id was copied before the dialog, and each line DomeTextLines returns runs in order.
  for (const std::string& line : DomeTextLines(id, text.utf8_string())) ExecuteCommand(line);
}

void dvrCameraWindow::OnMouseHelp(wxCommandEvent&) {
  ShowMessageBox(dvrDialogOwner(this), Tr(kMouseHelp), wxOK, Tr("Mouse help"));
}

// ---------------------------------------------------------------------------------------------
// Still pictures

wxImage dvrCameraWindow::TakeStill() const {
  // Scales the camera's picture to the parent's AVI size as RGB24. The buffer comes from malloc
  // because a wxImage built from a data pointer takes it over and frees it with free.
  std::shared_ptr<dvrCamera> cam = GetCamera();
  std::shared_ptr<dvrImageBuffers> buffers = cam ? cam->GetImageRef() : nullptr;
  if (!buffers || !parent_) return {};
  const int w = parent_->GetAviWidth(), h = parent_->GetAviHeight();
  unsigned char* rgb = static_cast<unsigned char*>(malloc(static_cast<size_t>(w) * h * 3));
  if (!rgb) return {};
  int scaled;
  {
    // Held for the scaling only: the capture thread writes the picture meanwhile otherwise.
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    scaled = buffers->Scale(w, h, rgb, DVR_PIXEL_RGB24);
  }
  // Scale answers 0 when there is nothing to scale; the buffer is freed here, and the empty image
  // tells callers that nothing was taken.
  if (!scaled) {
    free(rgb);
    // The camera id is escaped so that control bytes in it cannot break the log line.
    dvr::Logf("Camera %s: no picture to save.", dvr::EscapeControl(cameraId_).c_str());
    return {};
  }
  return wxImage(w, h, rgb);  // the image owns the pixels
}

// The moment comes from one of three sources. A record-viewer window whose virtual camera shows
// day 0 takes the parent's played moment, if the parent has one. Any other virtual camera in
// playback takes the played frame's date and time as stored, day 0 included. Every other window
// takes the local time now.
std::string dvrCameraWindow::ProposedStillName() const {
  struct tm when {};
  std::shared_ptr<dvrCamera> cam = GetCamera();
  auto* vcam = playback_ ? dynamic_cast<dvrVirtualCamera*>(cam.get()) : nullptr;
  const dvrPlaybackState ps = vcam ? vcam->GetPlaybackState() : dvrPlaybackState{};
  if (vcam && ps.date.day == 0 && parent_ && parent_->PlayedMoment(when)) {
    // Nothing played in this window yet: the viewer's moment.
  } else if (vcam) {
    // The moment of the frame being played.
    when.tm_year = ps.date.year;
    when.tm_mon = ps.date.month;
    when.tm_mday = ps.date.day;
    when.tm_hour = ps.hour;
    when.tm_min = ps.minute;
    when.tm_sec = ps.second;
  } else {
    when = dvr::LocalTime(time(nullptr));
  }
  return StillDefaultName(GetTitle().utf8_string(), when);
}

// The target gets the filter format's extension. When that changes the typed name, the file
// dialog's overwrite prompt did not cover the new name, so with ask set the question is asked
// again. written is set before saving, so it names the target even when SaveFile fails.
bool dvrCameraWindow::WriteStill(const wxImage& picture, const wxString& chosen, int filterIndex, bool ask,
                                 wxString* written, wxWindow* parent) {
  if (!picture.IsOk() || chosen.empty()) return false;
  const dvrStillFormat format = StillFormatForFilter(filterIndex);
  const wxString target = U(StillPathForFormat(chosen.utf8_string(), format));
  // The dialog asked about the name as typed; the format's extension may have made another one.
  if (ask && target != chosen && wxFileName::FileExists(target) &&
      ShowMessageBox(parent, wxString::Format(U(Tr("%s already exists. Replace it?")), target).utf8_string(),
                     wxYES_NO | wxNO_DEFAULT) != wxID_YES)
    return false;
  // Indexed by the dvrStillFormat value, so this order has to follow that enum's order.
  static const wxBitmapType kTypes[] = {wxBITMAP_TYPE_JPEG, wxBITMAP_TYPE_PNG, wxBITMAP_TYPE_BMP, wxBITMAP_TYPE_TIFF};
  if (written) *written = target;
  return picture.SaveFile(target, kTypes[static_cast<int>(format)]);
}

// The picture and the proposed name are taken before the dialog opens, so the file holds the
// picture from the moment of the click.
void dvrCameraWindow::OnSaveImage(wxCommandEvent&) {
  const wxImage picture = TakeStill();
  if (!picture.IsOk()) return;
  const std::string proposed = ProposedStillName();
  wxWeakRef<dvrCameraWindow> self(this);
  wxString path;
  int filter;
  // Held through the question after the dialog too: the frame stays while they are open.
  dvrDialogOwner owner(this);
  {
    wxFileDialog dlg(owner, U(Tr("Save image as")), "Gallery/", U(proposed), U(StillWildcard()),
                     wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() != wxID_OK || dlg.GetPath().empty()) return;
    path = dlg.GetDirectory() + "/" + dlg.GetFilename();
    filter = dlg.GetFilterIndex();
  }
  // Nothing of the window is needed any more: it may have closed while the dialog was open.
  WriteStill(picture, path, filter, true, nullptr, owner);
}
