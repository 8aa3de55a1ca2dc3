/*
 * Implements the frame holding camera windows in an MDI area. It has a toolbar of layout tools, a
 * window combo, a view combo and an AVI export toggle, plus "&Cameras" and "&Remote" menus.
 * Windows join through AddCameraWindow and leave through ForgetCameraWindow, which keep windows_
 * and ids_ compact and in list order; arranging, swapping and saved views all use that order.
 * Dialogs and commands can let ticks close windows or the frame itself, so handlers hold wxWeakRef
 * guards and set busy_ and ready_. The AVI export runs from StartAvi through AddAviFrame calls to
 * StopAvi, always from the active window.
 */
#include "gui/live/camera_parent_window.h"

#include <wx/combobox.h>
#include <wx/dir.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/virtual_camera.h"
#include "capture/registry.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "gui/live/arrange.h"
#include "gui/export/avi_export.h"
#include "gui/export/avi_file.h"
#include "gui/live/camera_menus.h"
#include "gui/live/camera_tick.h"
#include "gui/live/camera_window.h"
#include "gui/frame_size.h"
#include "gui/gui_manager.h"
#include "gui/live/layout_file.h"
#include "gui/live/mdi_area.h"
#include "gui/message_box.h"
#include "gui/modal_guard.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "remote/client_board.h"

namespace {

// One toolbar button: its command id, an untranslated label passed through Tr when the bar is
// built, and the icon's relative path.
struct ToolSpec {
  int id;
  const char* label;
  const char* icon;
};

// Label and tooltip are the same text; icons are read from the working directory.
const ToolSpec kLayoutTools[] = {
    {dvrCameraParentWindow::kToolOne, wxTRANSLATE("One"), "resources/icons/1.xpm"},
    {dvrCameraParentWindow::kToolFour, wxTRANSLATE("Four"), "resources/icons/4.xpm"},
    {dvrCameraParentWindow::kToolSix, wxTRANSLATE("Six"), "resources/icons/6.xpm"},
    {dvrCameraParentWindow::kToolEight, wxTRANSLATE("Eight"), "resources/icons/8.xpm"},
    {dvrCameraParentWindow::kToolNine, wxTRANSLATE("Nine"), "resources/icons/9.xpm"},
    {dvrCameraParentWindow::kToolThirteen, wxTRANSLATE("Thirteen"), "resources/icons/13.xpm"},
    {dvrCameraParentWindow::kToolSixteen, wxTRANSLATE("Sixteen"), "resources/icons/16.xpm"},
    {dvrCameraParentWindow::kToolFitAll, wxTRANSLATE("Fit all to view"), "resources/icons/0.xpm"},
};

// A missing or unreadable icon is logged and replaced by a new kToolSize square bitmap, so the
// tool is still added.
wxBitmap ToolBitmap(const char* path) {
  wxBitmap b;
  if (wxFileExists(path)) b.LoadFile(path, wxBITMAP_TYPE_XPM);
  if (!b.IsOk()) {
    dvr::Logf("Toolbar icon %s is missing.", path);
    b.Create(dvrCameraParentWindow::kToolSize, dvrCameraParentWindow::kToolSize);
  }
  return b;
}

// Converts the UTF-8 strings used across the program into wxString.
wxString U(const std::string& s) { return wxString::FromUTF8(s); }

}  // namespace

// Walks a dvrMenuNode tree recursively. Each submenu gets a new wxMenu that is appended to its
// parent, and the parent menu then owns it.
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


wxIMPLEMENT_DYNAMIC_CLASS(dvrCameraParentWindow, wxFrame);

// Menu events with ids 0 to 20 go to OnLayoutTool, whose switch ignores any id it does not name.
wxBEGIN_EVENT_TABLE(dvrCameraParentWindow, wxFrame)
  EVT_MENU_RANGE(0, 20, dvrCameraParentWindow::OnLayoutTool)
  EVT_COMBOBOX(dvrCameraParentWindow::kLayoutCombo, dvrCameraParentWindow::OnLayoutCombo)
  EVT_COMBOBOX(dvrCameraParentWindow::kWindowCombo, dvrCameraParentWindow::OnWindowCombo)
  EVT_CLOSE(dvrCameraParentWindow::OnCloseFrame)
  EVT_MENU_RANGE(dvrCameraParentWindow::kRemoteMenuBase, dvrCameraParentWindow::kRemoteMenuLast,
                 dvrCameraParentWindow::OnRemoteMenu)
  EVT_MENU(kAllCamerasId, dvrCameraParentWindow::OnOpenAllCameras)
  EVT_ACTIVATE(dvrCameraParentWindow::OnActivateFrame)
  EVT_MENU(dvrCameraParentWindow::kToolSaveAvi, dvrCameraParentWindow::OnAviTool)
wxEND_EVENT_TABLE()

dvrCameraParentWindow::dvrCameraParentWindow() = default;

// Order matters here. The toolbar creates both combos before FillLayoutList and FillWindowList
// fill them, and the menu bar exists before UpdateCamerasMenu, which returns early without one.
dvrCameraParentWindow::dvrCameraParentWindow(const wxString& title, int viewer)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE | wxMAXIMIZE),
      viewer_(viewer) {
  // Without global settings avires 0 is used, giving 352 by 288.
  const wxSize avi = AviSizeFor(g_globalSettings ? g_globalSettings->GetInt("avires") : 0);
  aviWidth_ = avi.x;
  aviHeight_ = avi.y;
  BuildToolBar();
  menuBar_ = new wxMenuBar;
  // The qualified call names this class's own version explicitly while the object is still being
  // built.
  dvrCameraParentWindow::UpdateCamerasMenu();
  FillLayoutList(wxEmptyString);
  FillWindowList();
  area_ = new dvrMdiArea(this);
  // Area resizes go to OnAreaSize, which repeats the start-up arrangement for a short time.
  area_->Bind(wxEVT_SIZE, &dvrCameraParentWindow::OnAreaSize, this);
  SetBackgroundColour(*wxBLACK);
  KeepClientSize(this);
}

// busy_ and ready_ are set first so that handlers reached during teardown treat the frame as
// going.
dvrCameraParentWindow::~dvrCameraParentWindow() {
  busy_ = 1;
  ready_ = 0;
  // Destroyed without a close request: the export's file is still completed.
  if (avi_) AviClose(avi_);
  avi_ = nullptr;
  if (aviBuffer_) NamedFree("AVI frame", aviBuffer_);
  aviBuffer_ = nullptr;
  // The windows go before the frame, told first that it is going.
  const std::vector<dvrCameraWindow*> all = all_;
  for (dvrCameraWindow* w : all) w->DetachFromParent();
  all_.clear();
  count_ = 0;
  active_ = nullptr;
  // After the windows, the menu bar is deleted here only when the frame does not hold it, since
  // wxFrame deletes an attached menu bar itself.
  for (dvrCameraWindow* w : all) w->Destroy();
  // Attached or not, the menu bar is ours.
  if (menuBar_ && GetMenuBar() != menuBar_) delete menuBar_;
}

bool dvrCameraParentWindow::Destroy() {
  // When PutOffDestroyForDialogs takes the request, the frame is not destroyed now and true is
  // returned.
  if (PutOffDestroyForDialogs(this)) return true;
  return wxFrame::Destroy();
}

// avires 1 to 3 choose the listed sizes; 0 and any other value give 352 by 288.
wxSize dvrCameraParentWindow::AviSizeFor(int avires) {
  switch (avires) {
    case 1: return {704, 576};
    case 2: return {352, 240};
    case 3: return {704, 480};
    default: return {352, 288};
  }
}

void dvrCameraParentWindow::BuildToolBar() {
  wxToolBar* tb = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxTB_NODIVIDER);
  tb->SetToolBitmapSize(wxSize(kToolSize, kToolSize));
  tb->SetToolSeparation(0);
  for (const ToolSpec& t : kLayoutTools) {
    const wxString label = U(Tr(t.label));
    tb->AddTool(t.id, label, ToolBitmap(t.icon), label);
  }
  // Read-only, so only listed entries can be chosen and each selection is an index into windows_.
  windowCombo_ = new wxComboBox(tb, kWindowCombo, wxEmptyString, wxDefaultPosition, wxSize(180, -1), 0, nullptr,
                                wxCB_DROPDOWN | wxCB_READONLY);
  windowCombo_->SetToolTip(U(Tr("Select camera.")));
  tb->AddControl(windowCombo_);
  const wxString saveView = U(Tr("Save view"));
  tb->AddTool(kToolSaveView, saveView, ToolBitmap("resources/icons/layout save_3.xpm"), saveView);
  // The view combo is sorted, so its order differs from the folder's and OnLayoutCombo goes by the
  // selected string.
  layoutCombo_ = new wxComboBox(tb, kLayoutCombo, wxEmptyString, wxDefaultPosition, wxSize(180, -1), 0, nullptr,
                                wxCB_DROPDOWN | wxCB_READONLY | wxCB_SORT);
  layoutCombo_->SetToolTip(U(Tr("Select view.")));
  tb->AddControl(layoutCombo_);
  const wxString saveAvi = U(Tr("Save AVI file"));
  tb->AddCheckTool(kToolSaveAvi, saveAvi, ToolBitmap("resources/icons/korppu avi2.xpm"), wxNullBitmap, saveAvi);
  // The check tool starts off and is switched on only after StartAvi succeeds.
  tb->ToggleTool(kToolSaveAvi, false);
  tb->Realize();
}

// The cameras menu is kept at menu bar position 0. An existing one is removed from there and
// deleted, then rebuilt from the registry's current camera names.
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

// pattern uses wxDir's wildcard syntax, and an empty one lists all files. The combo is emptied
// even when the folder is absent.
void dvrCameraParentWindow::FillLayoutList(const wxString& pattern) {
  if (!layoutCombo_) return;
  layoutCombo_->Clear();
  const char* folder = dvrGuiManager::kLayoutsFolder;
  if (!wxDirExists(folder)) return;
  wxDir dir(folder);
  if (!dir.IsOpened()) return;
  wxString name;
  // Only what LoadLayout reads: no folders, no hidden entries, no names it would refuse.
  for (bool more = dir.GetFirst(&name, pattern, wxDIR_FILES); more; more = dir.GetNext(&name)) {
    const std::string n = name.utf8_string();
    std::error_code ec;
    // The error_code overload makes an entry that cannot be examined count as not a regular file
    // instead of throwing.
    if (IsLayoutName(n) && std::filesystem::is_regular_file(std::string(folder) + "/" + n, ec))
      layoutCombo_->Append(name);
  }
}

// ---------------------------------------------------------------------------------------------
// Layout files

int dvrCameraParentWindow::GetToolBarHeight() const {
  // 0 without a toolbar. The value is passed to FormatLayout when saving and to ParseLayout when
  // loading.
  const wxToolBar* tb = GetToolBar();
  return tb ? tb->GetSize().y : 0;
}

// The dialog sits in its own scope, so it is gone before SaveLayoutAs asks its own questions. The
// weak reference drops the save when the frame was destroyed while the dialog ran.
void dvrCameraParentWindow::SaveLayout() {
  wxASSERT(wxIsMainThread());
  wxWeakRef<dvrCameraParentWindow> self(this);
  wxString folder, name;
  {
    dvrDialogOwner owner(this);
    wxFileDialog dlg(owner, U(Tr("File")), wxString(dvrGuiManager::kLayoutsFolder) + "/", wxEmptyString,
                     // All files: views are saved without an extension.
                     wxFileSelectorDefaultWildcardStr,
                     wxFD_SAVE);
    if (dlg.ShowModal() != wxID_OK) return;
    folder = dlg.GetDirectory();
    name = dlg.GetFilename();
  }
  if (self) SaveLayoutAs(folder, name);
}

// The checks run in order: a valid name, the chosen folder being the views folder, at least one
// window, and consent to replace an existing file. Each failure shows a message and returns false.
bool dvrCameraParentWindow::SaveLayoutAs(const wxString& folder, const wxString& name) {
  wxASSERT(wxIsMainThread());
  namespace fs = std::filesystem;
  const char* layouts = dvrGuiManager::kLayoutsFolder;
  wxWeakRef<dvrCameraParentWindow> self(this);
  const std::string n = name.utf8_string();
  // The questions' parent; the frame stays until they have returned.
  dvrDialogOwner owner(this);
  if (!IsLayoutName(n)) {
    ShowMessageBox(owner,
                   wxString::Format(U(Tr("\"%s\" cannot be the name of a view. Please choose a name without "
                                         "separators, \"..\" or a leading dot.")),
                                    name)
                       .utf8_string(),
                   wxOK);
    return false;
  }
  std::error_code ec;
  // The folder is created first so equivalent can compare it. If either path cannot be resolved,
  // equivalent reports false through ec and the save is refused.
  fs::create_directory(layouts, ec);
  if (!fs::equivalent(fs::path(folder.utf8_string()), fs::path(layouts), ec)) {
    ShowMessageBox(owner,
                   wxString::Format(U(Tr("Views are kept in the folder %s. Please save the view there.")),
                                    U(fs::absolute(layouts, ec).string()))
                       .utf8_string(),
                   wxOK);
    return false;
  }
  if (count_ == 0) {
    ShowMessageBox(owner, Tr("There are no camera windows to save."), wxOK);
    return false;
  }
  const std::string path = std::string(layouts) + "/" + n;
  // symlink_status makes a dangling link count as existing, so it too needs consent to be
  // replaced.
  if (fs::exists(fs::symlink_status(path, ec)) &&
      ShowMessageBox(owner, wxString::Format(U(Tr("%s already exists. Replace it?")), U(path)).utf8_string(),
                     wxYES_NO | wxNO_DEFAULT) != wxID_YES)
    return false;
  // Ticks and window words ran while the questions were open.
  if (!self) return false;
  std::vector<dvrLayoutWindow> windows;
  for (int i = 0; i < count_; ++i) {
    dvrCameraWindow* w = windows_[i];
    // The rectangle comes from GetNormalRect, and the state is stored beside it, with iconized
    // taking precedence over maximized.
    const wxRect r = w->GetNormalRect();
    const int state = w->IsIconized() ? kLayoutIconized : w->IsMaximized() ? kLayoutMaximized : kLayoutNormal;
    windows.push_back({w->GetCameraId(), r.x, r.y, r.width, r.height, state});
  }
  std::string error;
  // Written with mode 0644. On failure the error text is logged and shown, and false is returned.
  if (!dvr::ReplaceFileAtomically(path, FormatLayout(windows, GetToolBarHeight()), 0644, &error)) {
    dvr::Logf("View %s not saved: %s", dvr::EscapeControl(path).c_str(), error.c_str());
    ShowMessageBox(owner, wxString::Format(U(Tr("The view could not be saved: %s")), U(error)).utf8_string(), wxOK);
    return false;
  }
  dvr::Logf("View %s saved (%d camera windows).", dvr::EscapeControl(path).c_str(), count_);
  if (self) FillLayoutList(wxEmptyString);
  return true;
}

// Refuses empty names and names IsLayoutName rejects before touching the folder.
bool dvrCameraParentWindow::LoadLayout(const wxString& name) {
  wxASSERT(wxIsMainThread());
  namespace fs = std::filesystem;
  const std::string n = name.utf8_string();
  if (n.empty()) return false;
  const std::string shown = dvr::EscapeControl(n);
  if (!IsLayoutName(n)) {
    dvr::Logf("View %s not loaded: not a name in the folder %s.", shown.c_str(), dvrGuiManager::kLayoutsFolder);
    return false;
  }
  const std::string path = std::string(dvrGuiManager::kLayoutsFolder) + "/" + n;
  std::error_code ec;
  // A file that has gone refreshes the combo so the name is no longer offered.
  if (!fs::exists(fs::symlink_status(path, ec))) {
    dvr::Logf("View %s not loaded: the file is gone.", shown.c_str());
    FillLayoutList(wxEmptyString);
    return false;
  }
  // The whole file is read and checked before any window closes.
  std::string text;
  dvrLayoutRead layout;
  // Reads at most kLayoutMaxFileBytes; a failed read is turned into a parse error so that both
  // cases share one message.
  if (dvr::ReadWholeFile(path, text, kLayoutMaxFileBytes))
    layout = ParseLayout(text, GetToolBarHeight());
  else
    layout.error = "the file cannot be read";
  if (!layout.ok) {
    dvr::Logf("View %s not loaded: %s.", shown.c_str(), layout.error.c_str());
    const wxString text = wxString::Format(U(Tr("The view %s cannot be loaded: it is not a layout file.")), name);
    ShowMessageBox(dvrDialogOwner(this), text.utf8_string(), wxOK);
    return false;
  }
  for (int line : layout.skippedLines)
    dvr::Logf("View %s: line %d does not describe a camera window and is skipped.", shown.c_str(), line);
  wxWeakRef<dvrCameraParentWindow> self(this);
  CloseAllCameraWindows();
  // Viewer frames open viewercamera windows and live frames open camera windows, one command per
  // listed camera in file order.
  const std::string open = viewer_ ? "openwindow viewercamera " : "openwindow camera ";
  for (const dvrLayoutPlacement& p : layout.windows) {
    // Cameras the registry no longer has are logged with their line number and skipped, so the
    // rest of the view still opens.
    if (!g_registry || !g_registry->Cameras().FindExact(p.cameraId)) {
      dvr::Logf("View %s: there is no camera %s (line %d).", shown.c_str(), dvr::EscapeControl(p.cameraId).c_str(),
                p.line);
      continue;
    }
    const int before = count_;
    ExecuteCommand(open + p.cameraId);
    if (!self) return false;
    // Only the window this line opened takes its place.
    if (count_ <= before) continue;
    // The new window is taken as the last list entry, since AddCameraWindow appends.
    dvrCameraWindow* w = windows_[count_ - 1];
    wxRect r = w->GetRect();
    if (p.left) r.x = *p.left;
    if (p.top) r.y = *p.top;
    if (p.width) r.width = *p.width;
    if (p.height) r.height = *p.height;
    // A damaged or hostile file: no window larger than the area, none out of its reach.
    if (area_) {
      const wxSize a = area_->GetClientSize();
      // Example: area 800 by 600 and a file entry 1000 wide at x 900 give width 800, then x is
      // clamped to max(0, 800 - 800) = 0.
      r.width = std::clamp(r.width, 1, std::max(1, a.x));
      r.height = std::clamp(r.height, 1, std::max(1, a.y));
      r.x = std::clamp(r.x, 0, std::max(0, a.x - r.width));
      r.y = std::clamp(r.y, 0, std::max(0, a.y - r.height));
    }
    w->SetSize(r);
    // The state is applied after SetSize, so the rectangle set is the one in place before
    // iconizing or maximizing.
    if (p.state == kLayoutIconized)
      w->Iconize(true);
    else if (p.state == kLayoutMaximized)
      w->Maximize(true);
  }
  FillWindowList();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The "&Remote" menu

void dvrCameraParentWindow::BuildRemoteMenu() {
  wxASSERT(wxIsMainThread());
  // The old menu is found by pointer rather than by position, removed from the bar, and only then
  // deleted.
  if (remoteMenu_) {
    if (menuBar_)
      for (size_t i = 0; i < menuBar_->GetMenuCount(); ++i)
        if (menuBar_->GetMenu(i) == remoteMenu_) {
          menuBar_->Remove(i);
          break;
        }
    delete remoteMenu_;
    remoteMenu_ = nullptr;
  }
  // Both maps are cleared even when no new menu is built, so stale ids no longer lead to a board.
  remoteBoards_.clear();
  remoteTexts_.clear();
  if (!menuBar_ || !g_registry) return;
  auto menu = std::make_unique<wxMenu>();
  std::vector<std::shared_ptr<dvrBoard>> boards;
  std::vector<int> ids;
  remoteTexts_ = RemoteItems(&boards, &ids);
  for (size_t k = 0; k < boards.size(); ++k) {
    menu->Append(ids[k], U(remoteTexts_[k]));
    remoteBoards_[ids[k]] = boards[k];
  }
  // With no client boards there is no "&Remote" menu at all, and the unique_ptr frees the empty
  // one.
  if (menu->GetMenuItemCount() == 0) return;
  remoteMenu_ = menu.release();
  menuBar_->Append(remoteMenu_, U(Tr("&Remote")));
}

// Lists client-type boards only. Numbering counts clients from 1, while each id uses the board's
// index in the full board list, so a list of four boards with clients at 1 and 3 gives items "&1"
// and "&2" with ids kRemoteMenuBase + 1 and + 3. A board whose id would pass kRemoteMenuLast ends
// the list.
std::vector<std::string> dvrCameraParentWindow::RemoteItems(std::vector<std::shared_ptr<dvrBoard>>* boards,
                                                            std::vector<int>* ids) const {
  std::vector<std::string> texts;
  if (!g_registry) return texts;
  int number = 1;
  const std::vector<std::shared_ptr<dvrBoard>> all = g_registry->GetBoards();
  for (size_t i = 0; i < all.size(); ++i) {
    const std::shared_ptr<dvrBoard>& b = all[i];
    if (!b || std::string_view(b->GetTypeName()) != "Client") continue;
    const int id = kRemoteMenuBase + static_cast<int>(i);
    if (id > kRemoteMenuLast) break;
    dvrSettingTable* s = b->GetSettings();
    const std::string text =
        "&" + dvr::FormatInt(number) + " - " + s->GetString("name") + " (" + s->GetString("host") + ")";
    // Each item text is cut to 127 bytes without splitting a UTF-8 character.
    texts.emplace_back(dvr::CutUtf8(text, 127));
    if (boards) boards->push_back(b);
    if (ids) ids->push_back(id);
    ++number;
  }
  return texts;
}

void dvrCameraParentWindow::FollowRemoteBoards() {
  // Rebuilds only when the current texts differ from those of the last build, so a periodic call
  // costs one comparison.
  if (menuBar_ && RemoteItems(nullptr, nullptr) != remoteTexts_) BuildRemoteMenu();
}

void dvrCameraParentWindow::FollowCameraTitles() {
  // A nonzero showcamnum is passed as the numbers flag of CameraWindowTitle.
  const bool numbers = g_globalSettings && g_globalSettings->GetInt("showcamnum") != 0;
  bool changed = false;
  for (int i = 0; i < GetCount(); ++i) {
    dvrCameraWindow* w = GetWindowAt(i);
    const std::shared_ptr<dvrCamera> camera = w->GetCamera();
    if (!camera) continue;
    const wxString title = U(CameraWindowTitle(camera->GetSettings()->GetString("name"), camera->GetInput().input.load(),
                                               numbers, w->GetPlayback() != 0));
    if (w->GetTitle() == title) continue;
    w->SetTitle(title);
    changed = true;
  }
  // The combo is refilled only when some title actually changed.
  if (changed) FillWindowList();
}

void dvrCameraParentWindow::OnRemoteMenu(wxCommandEvent& event) {
  auto it = remoteBoards_.find(event.GetId());
  // An expired weak reference gives null, which the check below treats like an unknown item.
  std::shared_ptr<dvrBoard> board = it == remoteBoards_.end() ? nullptr : it->second.lock();
  // The item's own board, still listed and still a client: after a deletion its index names
  // another board.
  if (!board || !g_registry || !g_registry->Boards().Contains(board.get()) ||
      std::string_view(board->GetTypeName()) != "Client") {
    dvr::Logf("Remote menu: the board of this item is no longer in the board list.");
    return;
  }
  auto* client = dynamic_cast<dvrClientBoard*>(board.get());
  // The count of ended connects is taken before the connect request, so OnRemoteWait sees this
  // connect end as a change in it; a non-client cast gives 0.
  remoteWaitEnded_ = client ? client->GetEndedConnects() : 0;
  board->GetSettings()->SendIntByKey("connect", 1);
  const std::weak_ptr<dvrBoard> connecting = board;
  // The strong reference is dropped before menus and windows change; the wait keeps only a weak
  // one.
  board.reset();
  wxWeakRef<dvrCameraParentWindow> self(this);
  UpdateCamerasMenu();
  // Each step after a call that can run commands checks the frame still exists.
  if (self) OpenAllCameras();
  if (self) WaitForRemoteCameras(connecting);
}

namespace {
// Longer than a connect and its login may take (a slow login is given 40 s).
constexpr uint64_t kRemoteWaitMs = 120000;
}  // namespace

// A new wait replaces any earlier board and restarts the 120 s deadline. The timer is created
// once, and it polls every 100 ms.
void dvrCameraParentWindow::WaitForRemoteCameras(const std::weak_ptr<dvrBoard>& board) {
  remoteWaitBoard_ = board;
  remoteWaitUntil_ = dvr::MonotonicMs() + kRemoteWaitMs;
  if (!remoteWait_) {
    remoteWait_ = std::make_unique<wxTimer>();
    remoteWait_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnRemoteWait(); });
  }
  remoteWait_->Start(100);
}

// Each poll checks whether the board is gone, whether the registry holds cameras of it, and
// whether its connect ended in failure. It keeps waiting while the board is present, not failed
// and within time, but either has no cameras yet or the frame is busy or not ready.
void dvrCameraParentWindow::OnRemoteWait() {
  std::shared_ptr<dvrBoard> board = remoteWaitBoard_.lock();
  auto* client = dynamic_cast<dvrClientBoard*>(board.get());
  const bool gone = !client || !g_registry || !g_registry->Boards().Contains(board.get());
  bool built = false;
  if (!gone)
    for (const auto& camera : g_registry->GetCameras())
      if (camera && camera->GetBoard() == board.get()) built = true;
  // The connect's end (its cameras all added, or its refusal kept) is applied in one step on
  // this thread.
  const bool ended = !gone && client->GetEndedConnects() != remoteWaitEnded_;
  const bool failed = ended && !client->LastConnectSucceeded();
  const std::string refusal = failed ? client->GetRefusal() : std::string();
  const bool cancelled = failed && client->LastConnectCancelled();
  const bool late = dvr::MonotonicMs() >= remoteWaitUntil_;
  if (!gone && !failed && !late && (!built || busy_ || !ready_)) return;
  // The timer stops before any message box so no further poll runs while it is open.
  remoteWait_->Stop();
  remoteWaitBoard_.reset();
  board.reset();
  if (failed) {
    ShowMessageBox(
        this, cancelled ? Tr("The connection was cancelled before it was made.") : RemoteConnectFailureText(refusal),
        wxOK);
    return;
  }
  // Reached also when the board is gone or time ran out; cameras are opened only if some were
  // built and the frame is idle and ready.
  if (!built || busy_ || !ready_) return;
  wxWeakRef<dvrCameraParentWindow> self(this);
  UpdateCamerasMenu();
  if (self) OpenAllCameras();
}

bool dvrCameraParentWindow::IsWaitingForRemote(const dvrBoard* board) const {
  return remoteWait_ && remoteWait_->IsRunning() && remoteWaitBoard_.lock().get() == board;
}

// ---------------------------------------------------------------------------------------------
// The window list

bool dvrCameraParentWindow::AddCameraWindow(int id, dvrCameraWindow* window) {
  // all_ takes every window handed in, even past kMaxWindows, so the destructor can detach and
  // destroy it. windows_ and ids_ hold at most kMaxWindows in list order, and an accepted window
  // becomes active.
  wxASSERT(wxIsMainThread());
  if (std::find(all_.begin(), all_.end(), window) == all_.end()) all_.push_back(window);
  if (count_ >= kMaxWindows) {
    dvr::Logf("The frame holds %d camera windows; no more can be opened.", kMaxWindows);
    return false;
  }
  windows_[count_] = window;
  ids_[count_] = id;
  ++count_;
  active_ = window;
  window->Activate();
  FillWindowList();
  return true;
}

// Later entries shift down, keeping the list compact and ordered; an unknown id does nothing.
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

// all_ and active_ let go first, then the window leaves the list by its window identifier.
void dvrCameraParentWindow::ForgetCameraWindow(dvrCameraWindow* window) {
  all_.erase(std::remove(all_.begin(), all_.end(), window), all_.end());
  if (active_ == window) active_ = nullptr;
  RemoveCameraWindow(window->GetWindowIdentifier());
}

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

// ready_ is saved and restored around the closing, and busy_ ends at 0.
void dvrCameraParentWindow::CloseAllCameraWindows() {
  wxASSERT(wxIsMainThread());
  const int wasReady = ready_;
  ready_ = 0;
  busy_ = 1;
  // A copy is walked because each CloseNow removes its window from windows_.
  const std::vector<dvrCameraWindow*> list(windows_, windows_ + count_);
  for (dvrCameraWindow* w : list) w->CloseNow();
  busy_ = 0;
  ready_ = wasReady;
}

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
  // Windows are restored from maximized or iconized before being sized, in placement order.
  // Unplaced windows are iconized only after all placed ones are sized.
  wxASSERT(wxIsMainThread());
  if (count_ == 0 || !area_) return;
  const wxSize a = area_->GetClientSize();
  const dvrArrangement plan =
      ArrangeWindows(count_, layout, first, side, dvrMdiChild::DecorationHeight(), a.y, a.x);
  if (!plan.applied) return;
  // Counts applied arrangements; OnAreaSize compares it to tell whether anything arranged the
  // windows since start-up.
  ++arrangeCount_;
  for (int i : plan.order) {
    dvrCameraWindow* w = windows_[i];
    const dvrWindowRect& r = plan.windows[i].rect;
    if (w->IsMaximized()) w->Restore();
    if (w->IsIconized()) w->Restore();
    w->SetSize(r.x, r.y, r.width, r.height);
  }
  for (int i = 0; i < count_; ++i)
    if (plan.windows[i].iconize) windows_[i]->Iconize(true);
  FillWindowList();
}

void dvrCameraParentWindow::ArrangeForStart() {
  const int stmode = g_globalSettings ? g_globalSettings->GetInt("stmode") : 0;
  // stmode is the layout: 6, 8 or 13 pick a fixed table, and stmode 10 gives a plain grid of side
  // 4. 0 or 1 gives side 1, which places one window and iconizes the rest.
  Arrange(stmode, 0, StartLayoutSide(stmode));
  startArrangedMs_ = dvr::MonotonicMs();
  startArranges_ = arrangeCount_;
}

// For kStartupArrangeMs after ArrangeForStart, each area resize repeats it, unless another
// arrangement has happened since.
void dvrCameraParentWindow::OnAreaSize(wxSizeEvent& event) {
  event.Skip();
  if (startArranges_ < 0 || arrangeCount_ != startArranges_ ||
      dvr::MonotonicMs() - startArrangedMs_ >= kStartupArrangeMs)
    return;
  // After the area's own layout of this size.
  CallAfter([this] {
    // Deferred so the area's size is settled, and checked again since an arrangement may have come
    // in between. The start time is put back so repeats do not extend the period.
    if (arrangeCount_ != startArranges_) return;
    const uint64_t since = startArrangedMs_;
    ArrangeForStart();
    startArrangedMs_ = since;
  });
}

void dvrCameraParentWindow::SwapWithFirst(dvrCameraWindow* window) {
  wxASSERT(wxIsMainThread());
  const int k = IndexOf(window);
  // k below 0 means the window is not listed, and 0 means it is already first.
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
  // List entries swap too, so the combo and later arrangements see the new order.
  std::swap(windows_[0], windows_[k]);
  std::swap(ids_[0], ids_[k]);
  FillWindowList();
}

// The old active window's bar is cleared only if it is still registered. The new one shows
// recording_.
void dvrCameraParentWindow::SetActiveWindow(dvrCameraWindow* window, bool byPointer) {
  wxASSERT(wxIsMainThread());
  if (active_ && IsRegistered(active_)) active_->ShowActivityBar(0);
  active_ = window;
  if (window) {
    window->ShowActivityBar(recording_);
    // Already the area's active child when its caption was clicked.
    if (!window->IsActive()) window->Activate(byPointer);
  } else if (area_) {
    // With no window, the area's active child is cleared as well.
    area_->ActivateChild(nullptr);
  }
}

void dvrCameraParentWindow::FillWindowList() {
  if (!windowCombo_) return;
  windowCombo_->Clear();
  for (int i = 0; i < count_; ++i) {
    std::shared_ptr<dvrCamera> cam = windows_[i]->GetCamera();
    // Falls back to the window's camera id when its camera object is gone.
    const std::string name = cam ? cam->GetSettings()->GetString("name") : windows_[i]->GetCameraId();
    windowCombo_->Append(U(WindowComboEntry(i, name)));
  }
}

// ---------------------------------------------------------------------------------------------
// The AVI export

namespace {

// The translated format gets two %s arguments; b defaults to empty.
std::string Formatted(const char* format, const std::string& a, const std::string& b = "") {
  return wxString::Format(wxString::FromUTF8(Tr(format)), wxString::FromUTF8(a), wxString::FromUTF8(b)).utf8_string();
}

// Failures reach the user from the event loop, never inside the tick that found them.
void TellUser(const std::string& text) {
  dvr::Logf("%s", dvr::EscapeControl(text).c_str());
  if (g_guiManager) g_guiManager->PostMessage(text);
}

}  // namespace

// Returns 1 when an export has begun and 0 otherwise. After every dialog it checks that the frame
// and the source window still exist.
int dvrCameraParentWindow::StartAvi() {
  wxASSERT(wxIsMainThread());
  if (!HasAviSource()) return 0;
  // Ticks and window words run inside every dialog below: the frame and the window may go.
  wxWeakRef<dvrCameraParentWindow> self(this);
  wxWeakRef<dvrCameraWindow> source(active_);
  // The export is of the window chosen: a window word may have made another one active or left
  // none, so that one is made active again.
  auto sourceGone = [&] {
    if (!self) return true;
    if (source && IsRegistered(source) && source->GetCamera()) {
      if (active_ != source.get()) SetActiveWindow(source.get());
      return false;
    }
    TellUser(Tr("The camera window closed before the AVI export began; nothing was written."));
    return true;
  };
  dvrRecordDate day;
  // Viewer frames put the played day into the proposed name when PlayedDay finds one.
  const bool played = viewer_ && PlayedDay(day);
  const std::string proposed = AviDefaultName(GetTitle().utf8_string(), played ? &day : nullptr);
  // Above this window; the frame waits for its dialogs before it goes.
  dvrDialogOwner owner(this);
  const std::string chosen = ChooseAviPath(owner, "Gallery/", proposed);
  if (!self || chosen.empty() || sourceGone()) return 0;
  const std::string path = AviPathWithExtension(chosen);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    const int answer = ShowMessageBox(owner, Formatted("%s already exists. Replace it?", path), wxYES_NO | wxNO_DEFAULT);
    if (!self || answer != wxID_YES || sourceGone()) return 0;
  }
  // The rate is clamped to the pacer's range and passed to AviOpen as a frame period in
  // milliseconds, so a rate of 25 would give 1000 / 25 = 40.
  const int rate = std::clamp(kAviRate, dvrAviPacer::kMinRate, dvrAviPacer::kMaxRate);
  dvrAviFile* avi = AviOpen(path, 1000 / rate);
  if (!avi) {
    TellUser(Formatted("The AVI file %s cannot be created.", path));
    return 0;
  }
  dvrBitmapHeader header;
  header.width = aviWidth_;
  header.height = aviHeight_;  // positive: rows bottom-up, as the frames are scaled
  dvrAviCompressOptions options;
  options.handler = AviFourCC('I', 'V', '5', '1');
  // owner parents any dialog the call shows. A user abort ends the export quietly, and other
  // errors are reported.
  const int32_t set = AviSetVideoCompression(avi, header, &options, true, owner);
  if (!self) {
    AviClose(avi);
    return 0;
  }
  if (set != AVIERR_OK) {
    AviClose(avi);
    if (set != AVIERR_USERABORT)
      TellUser(Formatted("The AVI export of %s could not start: %s.", path, Tr(AviErrorText(set))));
    return 0;
  }
  // Three bytes per BGR24 pixel, so 352 by 288 needs 304128 bytes.
  const size_t bytes = static_cast<size_t>(aviWidth_) * aviHeight_ * 3;
  auto* buffer = static_cast<uint8_t*>(NamedAlloc("AVI frame", bytes));
  // The source is checked again because allocation comes after the last dialog and its result
  // decides whether the export starts.
  if (!self || sourceGone() || !buffer) {
    if (buffer) NamedFree("AVI frame", buffer);
    AviClose(avi);
    return 0;
  }
  std::memset(buffer, 0, bytes);
  avi_ = avi;
  aviBuffer_ = buffer;
  aviPath_ = path;
  aviFault_.clear();
  // The live picture is paced by the clock; the viewer writes each decoded picture once itself.
  if (!viewer_) pacer_.Start(rate, dvr::MonotonicMs());
  source->ShowActivityBar(1);
  dvr::Logf("AVI export to %s started (%s).", dvr::EscapeControl(path).c_str(), AviEncoderName(avi).c_str());
  return 1;
}

bool dvrCameraParentWindow::HasAviSource() { return active_ && IsRegistered(active_) && active_->GetCamera(); }

// Returns 0 on a failed write and keeps the message in aviFault_ until StopAvi reports it.
int dvrCameraParentWindow::AddAviFrame() {
  if (!avi_ || !aviBuffer_ || !HasAviSource()) return 0;
  std::shared_ptr<dvrCamera> cam = active_->GetCamera();
  std::shared_ptr<dvrImageBuffers> buffers = cam->GetImageRef();
  bool prepared = true;
  if (buffers) {
    // Held for the conversion only: the capture thread writes the picture meanwhile otherwise.
    std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
    // The encoder first tries to take the picture itself. Only when that fails is it scaled into
    // aviBuffer_ as bottom-up BGR24 while the lock is held.
    prepared = AviPreparePicture(avi_, *buffers) == AVIERR_OK;
    if (!prepared) buffers->Scale(aviWidth_, aviHeight_, aviBuffer_, DVR_PIXEL_BGR24_BOTTOMUP);
  }
  // Without a new picture the last one goes out again: the clip keeps the clock.
  const int32_t r = prepared ? AviAddPreparedFrame(avi_)
                             : AviAddVideoFrame(avi_, aviBuffer_, static_cast<size_t>(aviWidth_) * aviHeight_ * 3);
  if (r != AVIERR_OK) {
    aviFault_ = Formatted("The AVI export has stopped: %s could not be written (%s). The frames written so far are kept.",
                          aviPath_, Tr(AviErrorText(r)));
    return 0;
  }
  active_->ShowActivityBar(1);
  return 1;
}

// A write fault from AddAviFrame wins over a close error, so at most one message reaches the user.
// All export state is reset, so StartAvi can run again.
void dvrCameraParentWindow::StopAvi() {
  pacer_.Stop();
  // Moved out and cleared so that a fault reported once cannot be reported again.
  std::string fault = std::move(aviFault_);
  aviFault_.clear();
  if (avi_) {
    const uint32_t frames = AviFramesWritten(avi_);
    const int32_t r = AviClose(avi_);
    avi_ = nullptr;
    if (r != AVIERR_OK && fault.empty())
      fault = Formatted("The AVI file %s could not be completed (%s). The frames written so far are kept.", aviPath_,
                        Tr(AviErrorText(r)));
    dvr::Logf("AVI export to %s ended after %u frames.", dvr::EscapeControl(aviPath_).c_str(), frames);
  }
  if (aviBuffer_) NamedFree("AVI frame", aviBuffer_);
  aviBuffer_ = nullptr;
  aviPath_.clear();
  if (active_ && IsRegistered(active_)) active_->ShowActivityBar(0);
  recording_ = 0;
  if (wxToolBar* tb = GetToolBar()) tb->ToggleTool(kToolSaveAvi, false);
  if (!fault.empty()) TellUser(fault);
}

// ---------------------------------------------------------------------------------------------
// Events

void dvrCameraParentWindow::OnLayoutTool(wxCommandEvent& event) {
  // Each tool maps to layout, first and side. For example, Six is table 6 on side 3, Nine a plain
  // grid of side 3, and Fit all side 0, which fits the grid to the count.
  switch (event.GetId()) {
    case kToolSaveView: SaveLayout(); break;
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
  // A selection outside the list refills the combo from windows_ instead of arranging.
  if (selected < 0 || selected >= count_) {
    FillWindowList();
    return;
  }
  // Side 1 gives a single cell, so the selected window fills the area and every other one is
  // iconized.
  busy_ = 1;
  Arrange(0, selected, 1);
  busy_ = 0;
}

void dvrCameraParentWindow::OnLayoutCombo(wxCommandEvent& event) {
  // Every selection acts (see OnWindowCombo).
  const wxString name = event.GetString();
  wxWeakRef<dvrCameraParentWindow> self(this);
  busy_ = 1;
  LoadLayout(name);
  // busy_ is reset only if loading left the frame alive.
  if (self) busy_ = 0;
}

void dvrCameraParentWindow::OnCloseFrame(wxCloseEvent&) {
  busy_ = 1;
  ready_ = 0;
  // The export is stopped before Destroy, so its file is completed and any fault is posted.
  if (recording_) StopAvi();
  Destroy();
}

void dvrCameraParentWindow::OnOpenAllCameras(wxCommandEvent&) { OpenAllCameras(); }

// Arranges into a fitted grid afterwards, unless the command destroyed the frame.
void dvrCameraParentWindow::OpenAllCameras() {
  wxWeakRef<wxWindow> self(this);
  ExecuteCommand("openwindow camera *");
  if (self) Arrange(0, 0, 0);
}

void dvrCameraParentWindow::OnAviTool(wxCommandEvent&) {
  if (recording_) {
    // The frames due up to this moment go out first: the clip lasts as long as the tool was on.
    if (pacer_.IsRunning()) pacer_.Tick(dvr::MonotonicMs(), *this);
    StopAvi();
    return;
  }
  wxWeakRef<dvrCameraParentWindow> self(this);
  const int started = StartAvi();
  if (!self) return;
  // recording_ mirrors StartAvi's result, and the tool's check state follows it.
  recording_ = started;
  // On exactly while an export runs.
  if (wxToolBar* tb = GetToolBar()) tb->ToggleTool(kToolSaveAvi, started != 0);
}

// On activation, camera windows are raised in list order, so the stacking matches windows_.
void dvrCameraParentWindow::OnActivateFrame(wxActivateEvent& event) {
  event.Skip();
  if (!event.GetActive() || !area_ || count_ == 0) return;
  // Raised in list order; nothing to do when they already stack so.
  std::vector<dvrCameraWindow*> stacked;
  for (dvrMdiChild* c : area_->GetStacking())
    if (auto* w = dynamic_cast<dvrCameraWindow*>(c); w && IsRegistered(w)) stacked.push_back(w);
  // Only registered camera windows from the area's stacking are compared against the list.
  if (std::equal(stacked.begin(), stacked.end(), windows_, windows_ + count_)) return;
  for (int i = 0; i < count_; ++i) windows_[i]->Raise();
}
