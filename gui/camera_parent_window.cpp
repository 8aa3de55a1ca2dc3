/*
 * A maximized top-level frame that hosts camera windows in a child area, with a toolbar of layout
 * buttons, a camera selector and a Cameras menu rebuilt from the camera registry. Windows are kept
 * in two lists: all_ holds every window handed to the frame, and windows_/ids_ (count_ entries, at
 * most kMaxWindows) form the ordered list that the selector, arrangement, swapping and raising
 * follow. Layout buttons and selector choices go through Arrange, which asks ArrangeWindows for a
 * plan and applies its rectangles in the plan's order. The active window shows the activity bar
 * while recording_ is set, and busy_ and ready_ are lowered and raised around bulk closing and
 * teardown. Adding, closing and arranging assert that they run on the main thread.
 */
#include "gui/camera_parent_window.h"

#include <wx/combobox.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include <algorithm>

#include "capture/camera.h"
#include "capture/registry.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/arrange.h"
#include "gui/camera_menus.h"
#include "gui/camera_window.h"
#include "gui/mdi_area.h"
#include "platform/log.h"

namespace {

// One layout button of the toolbar: its command id, its untranslated label and the path of its XPM
// icon.
struct ToolSpec {
  int id;
  const char* label;
  const char* icon;
};

// Label and tooltip are the same text; icons are read from the working directory.
const ToolSpec kLayoutTools[] = {
    {dvrCameraParentWindow::kToolOne, "One", "resources/icons/1.xpm"},
    {dvrCameraParentWindow::kToolFour, "Four", "resources/icons/4.xpm"},
    {dvrCameraParentWindow::kToolSix, "Six", "resources/icons/6.xpm"},
    {dvrCameraParentWindow::kToolEight, "Eight", "resources/icons/8.xpm"},
    {dvrCameraParentWindow::kToolNine, "Nine", "resources/icons/9.xpm"},
    {dvrCameraParentWindow::kToolThirteen, "Thirteen", "resources/icons/13.xpm"},
    {dvrCameraParentWindow::kToolSixteen, "Sixteen", "resources/icons/16.xpm"},
    {dvrCameraParentWindow::kToolFitAll, "Fit all to view", "resources/icons/0.xpm"},
};

// Loads the icon only when the file exists; a missing or unreadable file is logged and replaced by
// a blank kToolSize square, so AddTool always gets a usable bitmap.
wxBitmap ToolBitmap(const char* path) {
  wxBitmap b;
  if (wxFileExists(path)) b.LoadFile(path, wxBITMAP_TYPE_XPM);
  if (!b.IsOk()) {
    dvr::Logf("Toolbar icon %s is missing.", path);
    b.Create(dvrCameraParentWindow::kToolSize, dvrCameraParentWindow::kToolSize);
  }
  return b;
}

// Converts UTF-8 text, such as Tr results and camera names, to wxString.
wxString U(const std::string& s) { return wxString::FromUTF8(s); }

}  // namespace

// Walks the node tree recursively: separators and items are appended directly, and any other kind
// becomes a submenu filled the same way and appended under the node's id, with the parent menu
// then owning it.
void AppendMenuNodes(wxMenu* menu, const std::vector<dvrMenuNode>& nodes) {
  for (const dvrMenuNode& n : nodes) {
    if (n.kind == dvrMenuNode::Separator) {
      menu->AppendSeparator();
    } else if (n.kind == dvrMenuNode::Item) {
      menu->Append(n.id, U(n.text), U(n.help));
    } else {
      wxMenu* sub = new wxMenu;
      AppendMenuNodes(sub, n.children);
      menu->Append(n.id, U(n.text), sub);
    }
  }
}


// Toolbar clicks arrive as menu events, so every id from 0 to 20 reaches OnLayoutTool, whose
// switch ignores ids that are not layout buttons.
wxIMPLEMENT_DYNAMIC_CLASS(dvrCameraParentWindow, wxFrame);

wxBEGIN_EVENT_TABLE(dvrCameraParentWindow, wxFrame)
  EVT_MENU_RANGE(0, 20, dvrCameraParentWindow::OnLayoutTool)
  EVT_COMBOBOX(dvrCameraParentWindow::kWindowCombo, dvrCameraParentWindow::OnWindowCombo)
  EVT_CLOSE(dvrCameraParentWindow::OnCloseFrame)
  EVT_MENU(kAllCamerasId, dvrCameraParentWindow::OnOpenAllCameras)
  EVT_ACTIVATE(dvrCameraParentWindow::OnActivateFrame)
wxEND_EVENT_TABLE()

dvrCameraParentWindow::dvrCameraParentWindow() = default;

// The order matters: the combos exist only after BuildToolBar, and FillLayoutList and
// FillWindowList return early without them; UpdateCamerasMenu returns early unless menuBar_ is
// already set.
dvrCameraParentWindow::dvrCameraParentWindow(const wxString& title, int viewer)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE | wxMAXIMIZE),
      viewer_(viewer) {
  // Without global settings the value is 0, which takes the default 352 x 288.
  const wxSize avi = AviSizeFor(g_globalSettings ? g_globalSettings->GetInt("avires") : 0);
  aviWidth_ = avi.x;
  aviHeight_ = avi.y;
  BuildToolBar();
  menuBar_ = new wxMenuBar;
  dvrCameraParentWindow::UpdateCamerasMenu();
  // An empty pattern lists every entry of the Layouts directory.
  FillLayoutList(wxEmptyString);
  FillWindowList();
  area_ = new dvrMdiArea(this);
  SetBackgroundColour(*wxBLACK);
}

// Each window is told it is detached before any is destroyed, and the lists are emptied first so
// that none of them is still listed or active while destruction runs.
dvrCameraParentWindow::~dvrCameraParentWindow() {
  busy_ = 1;
  ready_ = 0;
  // The windows go before the frame, told first that it is going.
  const std::vector<dvrCameraWindow*> all = all_;
  for (dvrCameraWindow* w : all) w->DetachFromParent();
  all_.clear();
  count_ = 0;
  active_ = nullptr;
  for (dvrCameraWindow* w : all) w->Destroy();
  // Attached or not, the menu bar is ours.
  if (menuBar_ && GetMenuBar() != menuBar_) delete menuBar_;
}

// Maps the avires setting to an export size: 1 gives 704 x 576, 2 gives 352 x 240, 3 gives 704 x
// 480, and anything else, including 0 or a negative value, gives 352 x 288.
wxSize dvrCameraParentWindow::AviSizeFor(int avires) {
  switch (avires) {
    case 1: return {704, 576};
    case 2: return {352, 240};
    case 3: return {704, 480};
    default: return {352, 288};
  }
}

// Tools go in strip order: the eight layout buttons, the camera selector, save view, the layout
// selector and the save-AVI toggle.
void dvrCameraParentWindow::BuildToolBar() {
  wxToolBar* tb = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxTB_NODIVIDER);
  tb->SetToolBitmapSize(wxSize(kToolSize, kToolSize));
  tb->SetToolSeparation(0);
  for (const ToolSpec& t : kLayoutTools) {
    const wxString label = U(Tr(t.label));
    tb->AddTool(t.id, label, ToolBitmap(t.icon), label);
  }
  // Read-only, so the only possible entries are those that FillWindowList appends.
  windowCombo_ = new wxComboBox(tb, kWindowCombo, wxEmptyString, wxDefaultPosition, wxSize(180, -1), 0, nullptr,
                                wxCB_DROPDOWN | wxCB_READONLY);
  windowCombo_->SetToolTip(U(Tr("Select camera.")));
  tb->AddControl(windowCombo_);
  const wxString saveView = U(Tr("Save view"));
  tb->AddTool(kToolSaveView, saveView, ToolBitmap("resources/icons/layout save_3.xpm"), saveView);
  // wxCB_SORT keeps the layout names alphabetical whatever order the directory returns.
  layoutCombo_ = new wxComboBox(tb, kLayoutCombo, wxEmptyString, wxDefaultPosition, wxSize(180, -1), 0, nullptr,
                                wxCB_DROPDOWN | wxCB_READONLY | wxCB_SORT);
  layoutCombo_->SetToolTip(U(Tr("Select view.")));
  tb->AddControl(layoutCombo_);
  const wxString saveAvi = U(Tr("Save AVI file"));
  // A check tool, so its pressed state can show recording; it starts released, and StopAvi
  // releases it again.
  tb->AddCheckTool(kToolSaveAvi, saveAvi, ToolBitmap("resources/icons/korppu avi2.xpm"), wxNullBitmap, saveAvi);
  tb->ToggleTool(kToolSaveAvi, false);
  // Layout files and the AVI export are not part of this frame yet.
  tb->EnableTool(kToolSaveView, false);
  tb->EnableTool(kToolSaveAvi, false);
  layoutCombo_->Disable();
  // Realize must follow the last AddTool or AddControl for the tools to be laid out and shown.
  tb->Realize();
}

// The Cameras menu is kept at position 0 of the bar: the old menu is removed from there and
// deleted, and the new one is inserted at the same position.
void dvrCameraParentWindow::UpdateCamerasMenu() {
  if (!menuBar_) return;
  if (camerasMenu_) {
    menuBar_->Remove(0);
    delete camerasMenu_;
  }
  camerasMenu_ = new wxMenu;
  std::vector<std::string> names;
  if (g_registry)
    for (const auto& cam : g_registry->GetCameras()) names.push_back(cam->GetSettings()->GetString("name"));
  AppendMenuNodes(camerasMenu_, BuildCamerasMenu(names));
  menuBar_->Insert(0, camerasMenu_, U(Tr("&Cameras")));
}

// Clears the combo before anything else, so a missing or unreadable Layouts directory leaves it
// empty rather than stale.
void dvrCameraParentWindow::FillLayoutList(const wxString& pattern) {
  if (!layoutCombo_) return;
  layoutCombo_->Clear();
  if (!wxDirExists("Layouts")) return;
  wxDir dir("Layouts");
  if (!dir.IsOpened()) return;
  wxString name;
  for (bool more = dir.GetFirst(&name, pattern, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); more;
       more = dir.GetNext(&name))
    layoutCombo_->Append(name);
}

// ---------------------------------------------------------------------------------------------
// The window list

bool dvrCameraParentWindow::AddCameraWindow(int id, dvrCameraWindow* window) {
  wxASSERT(wxIsMainThread());
  // all_ gets the window before the capacity check, so a window refused below is still destroyed
  // with the frame.
  if (std::find(all_.begin(), all_.end(), window) == all_.end()) all_.push_back(window);
  // A full list refuses the window and logs it; the caller learns it from the false result.
  if (count_ >= kMaxWindows) {
    dvr::Logf("The frame holds %d camera windows; no more can be opened.", kMaxWindows);
    return false;
  }
  windows_[count_] = window;
  ids_[count_] = id;
  ++count_;
  // A newly added window becomes the active one at once.
  active_ = window;
  window->Activate();
  FillWindowList();
  return true;
}

// Finds the first entry with this id and shifts the later ones down to keep their order; for
// example, removing index 1 of 4 moves entries 2 and 3 to 1 and 2 and clears slot 3. An unknown id
// changes nothing, and all_ and active_ are left untouched.
void dvrCameraParentWindow::RemoveCameraWindow(int id) {
  int i = 0;
  while (i < count_ && ids_[i] != id) ++i;
  if (i == count_) return;
  for (; i + 1 < count_; ++i) {
    windows_[i] = windows_[i + 1];
    ids_[i] = ids_[i + 1];
  }
  --count_;
  windows_[count_] = nullptr;
  ids_[count_] = 0;
  FillWindowList();
}

// Drops the window from all_ and, when it is active, clears active_; its id then removes it from
// the ordered list.
void dvrCameraParentWindow::ForgetCameraWindow(dvrCameraWindow* window) {
  all_.erase(std::remove(all_.begin(), all_.end(), window), all_.end());
  if (active_ == window) active_ = nullptr;
  RemoveCameraWindow(window->GetWindowIdentifier());
}

// Gives -1 for null and for a window that is not in the ordered list.
int dvrCameraParentWindow::IndexOf(const dvrCameraWindow* window) const {
  if (!window) return -1;
  for (int i = 0; i < count_; ++i)
    if (windows_[i] == window) return i;
  return -1;
}

void dvrCameraParentWindow::OnCameraWindowClosing(dvrCameraWindow* window) {
  // Only the active window's closing leaves the frame without one (and so ends an export).
  if (active_ == window) SetActiveWindow(nullptr);
}

// Works on a snapshot, so changes to windows_ made while a window closes cannot skip or repeat
// one. ready_ goes back to its earlier value afterwards.
void dvrCameraParentWindow::CloseAllCameraWindows() {
  wxASSERT(wxIsMainThread());
  const int wasReady = ready_;
  ready_ = 0;
  busy_ = 1;
  const std::vector<dvrCameraWindow*> list(windows_, windows_ + count_);
  for (dvrCameraWindow* w : list) w->CloseNow();
  busy_ = 0;
  ready_ = wasReady;
}

// Matches by camera id string; the matches are collected before closing for the same reason as in
// CloseAllCameraWindows.
void dvrCameraParentWindow::CloseCameraWindow(const std::string& cameraId) {
  wxASSERT(wxIsMainThread());
  // Every window of that camera: a second one must not stay on a deleted camera.
  std::vector<dvrCameraWindow*> matches;
  for (int i = 0; i < count_; ++i)
    if (windows_[i]->GetCameraId() == cameraId) matches.push_back(windows_[i]);
  for (dvrCameraWindow* w : matches) w->CloseNow();
}

// ---------------------------------------------------------------------------------------------
// Arrangement

void dvrCameraParentWindow::Arrange(int layout, int first, int side) {
  wxASSERT(wxIsMainThread());
  // Does nothing without windows or without an area, and nothing when the plan is not applied.
  if (count_ == 0 || !area_) return;
  const wxSize a = area_->GetClientSize();
  const dvrArrangement plan =
      ArrangeWindows(count_, layout, first, side, dvrMdiChild::DecorationHeight(), a.y, a.x);
  if (!plan.applied) return;
  // arrangeCount_ counts only the arrangements that were applied.
  ++arrangeCount_;
  for (int i : plan.order) {
    dvrCameraWindow* w = windows_[i];
    const dvrWindowRect& r = plan.windows[i].rect;
    // A maximized or iconized window is restored first, so that the rectangle set next is the one
    // it shows.
    if (w->IsMaximized()) w->Restore();
    if (w->IsIconized()) w->Restore();
    w->SetSize(r.x, r.y, r.width, r.height);
  }
  // Windows are iconized in a second pass, after every window has its rectangle.
  for (int i = 0; i < count_; ++i)
    if (plan.windows[i].iconize) windows_[i]->Iconize(true);
  FillWindowList();
}

// Does nothing when the window is not listed (-1) or is already first (0).
void dvrCameraParentWindow::SwapWithFirst(dvrCameraWindow* window) {
  wxASSERT(wxIsMainThread());
  const int k = IndexOf(window);
  if (k <= 0) return;
  dvrCameraWindow* first = windows_[0];
  struct Place {
    wxRect rect;
    bool iconized, maximized;
  };
  auto take = [](dvrCameraWindow* w) {
    Place p{w->GetNormalRect(), w->IsIconized(), w->IsMaximized()};
    if (p.iconized || p.maximized) w->Restore();
    return p;
  };
  auto put = [](dvrCameraWindow* w, const Place& p) {
    w->SetSize(p.rect);
    if (p.iconized) w->Iconize(true);
    else if (p.maximized) w->Maximize(true);
  };
  // Each takes the other's place exactly (rectangles and states are exchanged, nothing shifts).
  const Place p0 = take(first), p1 = take(window);
  put(first, p1);
  put(window, p0);
  // The list entries are swapped as well, so the list order and the selector still follow the
  // screen.
  std::swap(windows_[0], windows_[k]);
  std::swap(ids_[0], ids_[k]);
  FillWindowList();
}

// The old active window is checked against the registry before its bar is hidden. A new window
// shows the bar only while recording_ is set; null clears the area's active child instead.
void dvrCameraParentWindow::SetActiveWindow(dvrCameraWindow* window, bool byPointer) {
  wxASSERT(wxIsMainThread());
  if (active_ && IsRegistered(active_)) active_->ShowActivityBar(0);
  active_ = window;
  if (window) {
    window->ShowActivityBar(recording_);
    // Already the area's active child when its caption was clicked.
    if (!window->IsActive()) window->Activate(byPointer);
  } else if (area_) {
    area_->ActivateChild(nullptr);
  }
}

// One entry per listed window in list order, so a selector index is a windows_ index, which
// OnWindowCombo relies on. A window whose camera is gone is shown by its camera id.
void dvrCameraParentWindow::FillWindowList() {
  if (!windowCombo_) return;
  windowCombo_->Clear();
  for (int i = 0; i < count_; ++i) {
    std::shared_ptr<dvrCamera> cam = windows_[i]->GetCamera();
    const std::string name = cam ? cam->GetSettings()->GetString("name") : windows_[i]->GetCameraId();
    windowCombo_->Append(U(WindowComboEntry(i, name)));
  }
}

// ---------------------------------------------------------------------------------------------
// The export's source

bool dvrCameraParentWindow::HasAviSource() { return active_ && IsRegistered(active_) && active_->GetCamera(); }

int dvrCameraParentWindow::AddAviFrame() { return 0; }

// Stops the pacer, hides the active window's bar, clears recording_ and releases the save-AVI
// button.
void dvrCameraParentWindow::StopAvi() {
  pacer_.Stop();
  if (active_ && IsRegistered(active_)) active_->ShowActivityBar(0);
  recording_ = 0;
  if (wxToolBar* tb = GetToolBar()) tb->ToggleTool(kToolSaveAvi, false);
}

// ---------------------------------------------------------------------------------------------
// Events

void dvrCameraParentWindow::OnLayoutTool(wxCommandEvent& event) {
  // Each button maps to an ArrangeWindows call: for example Four asks for layout 0 with side 2,
  // Six for layout 6 with side 3, and Fit all for layout 0 with side 0.
  switch (event.GetId()) {
    case kToolOne: Arrange(0, 0, 1); break;
    case kToolFour: Arrange(0, 0, 2); break;
    case kToolSix: Arrange(6, 0, 3); break;
    case kToolEight: Arrange(8, 0, 4); break;
    case kToolNine: Arrange(0, 0, 3); break;
    case kToolThirteen: Arrange(13, 0, 4); break;
    case kToolSixteen: Arrange(0, 0, 4); break;
    case kToolFitAll: Arrange(0, 0, 0); break;
    default: break;
  }
}

void dvrCameraParentWindow::OnWindowCombo(wxCommandEvent& event) {
  // A GTK combo box reports each selection once, so every selection acts.
  const int selected = event.GetSelection();
  // A selection outside the list, for example one made before the list changed, only rebuilds the
  // selector.
  if (selected < 0 || selected >= count_) {
    FillWindowList();
    return;
  }
  busy_ = 1;
  // The same request as the One button, with first set to the selected list index.
  Arrange(0, selected, 1);
  busy_ = 0;
}

// Never vetoes: any recording is stopped and the frame is destroyed.
void dvrCameraParentWindow::OnCloseFrame(wxCloseEvent&) {
  busy_ = 1;
  ready_ = 0;
  if (recording_) StopAvi();
  Destroy();
}

void dvrCameraParentWindow::OnOpenAllCameras(wxCommandEvent&) {
  // The command can destroy this frame; the weak reference becomes null then, and Arrange is
  // skipped.
  wxWeakRef<wxWindow> self(this);
  ExecuteCommand("openwindow camera *");
  if (self) Arrange(0, 0, 0);
}

void dvrCameraParentWindow::OnActivateFrame(wxActivateEvent& event) {
  // Skipped so that the default activation handling still runs.
  event.Skip();
  if (!event.GetActive() || !area_ || count_ == 0) return;
  // Raised in list order; nothing to do when they already stack so.
  std::vector<dvrCameraWindow*> stacked;
  for (dvrMdiChild* c : area_->GetStacking())
    if (auto* w = dynamic_cast<dvrCameraWindow*>(c); w && IsRegistered(w)) stacked.push_back(w);
  // Compares the area's stacking of registered camera windows with the list; when they differ,
  // each is raised in list order, leaving the last listed window on top.
  if (std::equal(stacked.begin(), stacked.end(), windows_, windows_ + count_)) return;
  for (int i = 0; i < count_; ++i) windows_[i]->Raise();
}
