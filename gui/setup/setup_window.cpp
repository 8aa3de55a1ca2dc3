/*
 * The settings frame: a notebook with program, hardware, camera and user pages. Each page except
 * the program page has a list mirroring the registry, add and delete buttons, and a
 * dvrSettingPanel for the selected object. Selections and list rows are held as weak pointers, and
 * Tick compares them with the registry on each call, dropping stale selections and rebuilding
 * lists. The camera page also has a motion panel with four sliders and a preview on which masks
 * are painted; slider moves and the automatic adjustment's result go out as "set camera" command
 * lines. Adding and deleting go through command lines too. Layout grows the frame where the
 * toolkit's controls need more room than the classic sizes give.
 */
#include "gui/setup/setup_window.h"

#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include <algorithm>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/image_buffers.h"
#include "capture/registry.h"
#include "core/system.h"
#include "core/users.h"
#include "gui/draw/camera_panel.h"
#include "gui/draw/gl_canvas.h"
#include "gui/frame_size.h"
#include "gui/message_box.h"
#include "gui/setup/list_dialog.h"
#include "gui/setup/refusal.h"
#include "gui/setup/setting_panel.h"
#include "platform/log.h"
#include "platform/text.h"
#include "remote/client_board.h"
#include "resources/icons/settings3.xpm"

namespace {
// A control at its place, grown to the toolkit's minimum where the classic size is smaller.
int GrowToMinimum(wxWindow* w) {
  // IncTo keeps each side at the larger of the two: a 24 x 24 button whose best size is 34 x 34
  // becomes 34 x 34. The height is returned so callers can stack rows.
  wxSize size = w->GetSize();
  size.IncTo(w->GetBestSize());
  w->SetSize(size);
  return size.y;
}

// The four motion sliders take kSliderId0 to kSliderId0 + 3, so any slot added after it would
// share an id with a slider.
enum IdSlot {
  kBoardsListId, kCamerasListId, kUsersListId, kAddBoardId, kDeleteBoardId, kAddCameraId, kDeleteCameraId,
  kAddUserId, kDeleteUserId, kRestartId, kSaveId, kAdjustId, kShowMotionId, kMaskingId, kSliderId0
};
// The index k is the same everywhere: 0 sens1, 1 sens2, 2 edge, 3 tol, as in Value, SetSliders and
// the slider ids.
constexpr const char* kMotionKeys[4] = {"mot_sens1", "mot_sens2", "mot_edge", "mot_tol"};

wxBitmap LoadIcon(const char* path) {
  wxImage image;
  if (FileExists(path)) image.LoadFile(path, wxBITMAP_TYPE_XPM);
  // A missing or unreadable file gives a blank 16 x 16 image, so buttons and the image list still
  // get a bitmap.
  if (!image.IsOk()) image = wxImage(16, 16);
  return wxBitmap(image);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <class T>
bool RowsMatch(const std::vector<std::weak_ptr<T>>& rows, const std::vector<std::shared_ptr<T>>& now) {
  if (rows.size() != now.size()) return false;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].lock() != now[i]) return false;
  return true;
}

// A selection that was made and whose object has left the registry (or been freed).
template <class T>
bool Stale(const std::weak_ptr<T>& selected, const std::vector<std::shared_ptr<T>>& now) {
  const std::weak_ptr<T> none;
  // Both owner_before tests false means the selection shares ownership with an empty weak_ptr, so
  // it was never set or was reset. lock alone could not tell that from an expired selection, which
  // does count as stale.
  if (!selected.owner_before(none) && !none.owner_before(selected)) return false;  // nothing selected
  const std::shared_ptr<T> object = selected.lock();
  return !object || std::find(now.begin(), now.end(), object) == now.end();
}

template <class T>
bool InList(const std::shared_ptr<T>& object, const std::vector<std::shared_ptr<T>>& now) {
  return object && std::find(now.begin(), now.end(), object) != now.end();
}

std::vector<std::shared_ptr<dvrBoard>> Boards() {
  // Without a registry every list is empty, so any selection becomes stale on the next check.
  return g_registry ? g_registry->GetBoards() : std::vector<std::shared_ptr<dvrBoard>>{};
}
std::vector<std::shared_ptr<dvrCamera>> Cameras() {
  return g_registry ? g_registry->GetCameras() : std::vector<std::shared_ptr<dvrCamera>>{};
}
std::vector<std::shared_ptr<dvrUser>> Users() {
  return g_registry ? g_registry->GetUsers() : std::vector<std::shared_ptr<dvrUser>>{};
}

// These are the camera input's live atomics that detection uses now. SetWorking changes only them,
// not the settings table, which changes only through "set" lines.
dvrMotionValues WorkingValues(dvrCamera& camera) {
  dvrCameraInput& in = camera.GetInput();
  return {in.sens1.load(), in.sens2.load(), in.edge.load(), in.tol.load()};
}
void SetWorking(dvrCamera& camera, const dvrMotionValues& v) {
  dvrCameraInput& in = camera.GetInput();
  in.sens1 = v.sens1;
  in.sens2 = v.sens2;
  in.edge = v.edge;
  in.tol = v.tol;
}
int Value(const dvrMotionValues& v, int k) { return k == 0 ? v.sens1 : k == 1 ? v.sens2 : k == 2 ? v.edge : v.tol; }
}  // namespace

dvrSetupWindow::dvrSetupWindow()
    : wxFrame(nullptr, wxID_ANY, _("Settings"), wxPoint(50, 50), wxSize(650, 620),
              wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX) {
  // Each slot gets its own id, so the Bind calls below tell the lists, buttons and sliders apart.
  for (wxWindowID& id : ids_) id = wxWindow::NewControlId();
  // While ready_ is 0, OnPageChanged ignores the events that AddPage raises below.
  ready_ = 0;
  notebook_ = new wxNotebook(this, wxID_ANY, wxPoint(0, 0), GetClientSize(), 0, "Setup");
  for (wxPanel*& page : pages_) page = new wxPanel(notebook_, wxID_ANY);
  periodic_ = 1;
  BuildHardwarePage();
  BuildCameraPage();
  BuildUserPage();
  // The program page's panel has no owner: it follows the global table.
  programPanel_ = new dvrSettingPanel(pages_[kProgramPage], wxPoint(10, 10), wxSize(600, 500));
  FitPanel(programPanel_);
  notebook_->AddPage(pages_[kProgramPage], _("Program settings"), true);
  notebook_->AddPage(pages_[kHardwarePage], _("Hardware settings"));
  notebook_->AddPage(pages_[kCameraPage], _("Camera settings"));
  notebook_->AddPage(pages_[kUserPage], _("User settings"));

  auto* menu = new wxMenu;
  menu->Append(ids_[kSaveId], _("&Save settings"));
  auto* bar = new wxMenuBar;
  bar->Append(menu, _("&Options"));
  SetMenuBar(bar);

  notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, &dvrSetupWindow::OnPageChanging, this);
  notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &dvrSetupWindow::OnPageChanged, this);
  Bind(wxEVT_LIST_ITEM_SELECTED, &dvrSetupWindow::OnBoardSelected, this, ids_[kBoardsListId]);
  Bind(wxEVT_LIST_ITEM_SELECTED, &dvrSetupWindow::OnCameraSelected, this, ids_[kCamerasListId]);
  Bind(wxEVT_LIST_ITEM_SELECTED, &dvrSetupWindow::OnUserSelected, this, ids_[kUsersListId]);
  Bind(wxEVT_BUTTON, &dvrSetupWindow::OnAddBoard, this, ids_[kAddBoardId]);
  Bind(wxEVT_BUTTON, &dvrSetupWindow::OnDeleteBoard, this, ids_[kDeleteBoardId]);
  Bind(wxEVT_BUTTON, &dvrSetupWindow::OnRestart, this, ids_[kRestartId]);
  Bind(wxEVT_BUTTON, &dvrSetupWindow::OnAddCamera, this, ids_[kAddCameraId]);
  Bind(wxEVT_BUTTON, &dvrSetupWindow::OnDeleteCamera, this, ids_[kDeleteCameraId]);
  Bind(wxEVT_BUTTON, &dvrSetupWindow::OnAddUser, this, ids_[kAddUserId]);
  Bind(wxEVT_BUTTON, &dvrSetupWindow::OnDeleteUser, this, ids_[kDeleteUserId]);
  Bind(wxEVT_BUTTON, &dvrSetupWindow::OnAutoAdjust, this, ids_[kAdjustId]);
  Bind(wxEVT_CHECKBOX, &dvrSetupWindow::OnShowMotion, this, ids_[kShowMotionId]);
  Bind(wxEVT_CHECKBOX, &dvrSetupWindow::OnMotionMasking, this, ids_[kMaskingId]);
  // GTK reports a move as its kind and then as CHANGED: the kinds are answered, CHANGED not.
  for (const wxEventTypeTag<wxScrollEvent>& kind : {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
                           wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
                           wxEVT_SCROLL_THUMBRELEASE})
    for (int k = 0; k < 4; ++k) Bind(kind, &dvrSetupWindow::OnMotionScroll, this, ids_[kSliderId0 + k]);
  // The frame receives every mouse event of these kinds that reaches it, and OnMouse keeps only
  // those whose object is the preview's canvas.
  for (const wxEventTypeTag<wxMouseEvent>& kind : {wxEVT_LEFT_DOWN, wxEVT_RIGHT_DOWN, wxEVT_MOTION, wxEVT_LEFT_UP, wxEVT_RIGHT_UP})
    Bind(kind, &dvrSetupWindow::OnMouse, this);
  Bind(wxEVT_MENU, &dvrSetupWindow::OnSaveSettings, this, ids_[kSaveId]);
  Bind(wxEVT_CLOSE_WINDOW, &dvrSetupWindow::OnClose, this);

  KeepClientSize(this);
  Show();
  SetIcon(wxIcon(settings3_xpm));
  // Set before SetNotebookFull(1), which gives the notebook the whole client area with no motion
  // panel.
  ready_ = 1;
  SetNotebookFull(1);
}

// GTK's controls and long values make a setting panel's columns wider than the classic page
// holds: the frame grows so that they show side by side, as far as the display allows; the panel
// then flows its columns to the width it has, and scrolls where that is still too little.
void dvrSetupWindow::FitPanel(dvrSettingPanel* panel) {
  constexpr int kPanelMargin = 10;
  // Example: a panel wanting 700 pixels, with a margin of 10, in a 600-pixel panel is missing 110
  // pixels.
  const int missing = panel->GetWantedWidth() + kPanelMargin - panel->GetSize().x;
  if (missing <= 0) return;
  const int grow = GrowFrame(missing);
  // The frame may grow less than was missing on a small display; the panel then lays out for what
  // it got and scrolls.
  if (grow > 0) panel->Relayout(panel->GetSize() + wxSize(grow, 0));
}

// Widens the frame by up to `want` pixels (what the display has room for) with the notebook and,
// while they exist, the motion panel and the preview; returns the pixels grown.
int dvrSetupWindow::GrowFrame(int want) {
  const wxRect area = wxDisplay(this).GetClientArea();
  // Room is the distance from the frame's right edge to the right edge of the display's work area,
  // never below 0.
  const int grow = std::min(want, std::max(0, area.GetRight() - GetRect().GetRight()));
  if (grow <= 0) return 0;
  SetSize(GetSize() + wxSize(grow, 0));
  const wxSize client = GetClientSize();
  notebook_->SetSize(0, 0, client.x, client.y - (motionPanel_ ? kMotionHeight : 0));
  if (motionPanel_) motionPanel_->SetSize(client.x - kPreviewWidth, kMotionHeight);
  if (preview_) preview_->SetSize(client.x - kPreviewWidth, client.y - kMotionHeight, kPreviewWidth, kMotionHeight);
  return grow;
}

dvrSetupWindow::~dvrSetupWindow() {
  // Stopping the periodic work first keeps Tick from stepping an adjustment that is being
  // abandoned. Abandoning restores the camera's working values, and EndStroke saves a mask painted
  // but not yet saved.
  periodic_ = 0;
  AbandonAutoAdjust();
  EndStroke();
}

wxBitmapButton* dvrSetupWindow::GetAddButton(int page) const { return page >= 0 && page < 4 ? add_[page] : nullptr; }
wxBitmapButton* dvrSetupWindow::GetDeleteButton(int page) const {
  return page >= 0 && page < 4 ? delete_[page] : nullptr;
}
wxSlider* dvrSetupWindow::GetMotionSlider(int k) const { return k >= 0 && k < 4 ? motion_[k] : nullptr; }

// Add and delete buttons beside a page's list: at their place, grown to the toolkit's minimum.
static void PlaceButtons(wxWindow* page, wxBitmapButton*& add, wxBitmapButton*& del, wxWindowID addId,
                         wxWindowID delId, const wxString& addTip, const wxString& delTip) {
  add = new wxBitmapButton(page, addId, LoadIcon("resources/icons/plussa32.xpm"), wxPoint(128, 24), wxSize(24, 24));
  GrowToMinimum(add);
  // The delete button goes below the grown add button with a 4-pixel gap, and at y 56 at least: an
  // add button grown to 34 high puts it at 24 + 34 + 4 = 62.
  const int below = std::max(56, 24 + add->GetSize().y + 4);
  del = new wxBitmapButton(page, delId, LoadIcon("resources/icons/miinus32.xpm"), wxPoint(128, below), wxSize(24, 24));
  GrowToMinimum(del);
  add->SetToolTip(addTip);
  del->SetToolTip(delTip);
}

void dvrSetupWindow::BuildHardwarePage() {
  wxPanel* page = pages_[kHardwarePage];
  new wxStaticText(page, wxID_ANY, _("Capturing boards"), wxPoint(20, 4));
  PlaceButtons(page, add_[kHardwarePage], delete_[kHardwarePage], ids_[kAddBoardId], ids_[kDeleteBoardId],
               _("Add a capturing board, or a virtual board (ie. a network server, or client)."),
               _("Remove the selected capturing board."));
  FillBoards();
  restart_ = new wxButton(page, ids_[kRestartId], _("Restart"), wxPoint(8, 190), wxSize(100, 20));
  GrowToMinimum(restart_);
  restart_->SetToolTip(_("Restart (reset) this board."));
}

void dvrSetupWindow::BuildCameraPage() {
  wxPanel* page = pages_[kCameraPage];
  new wxStaticText(page, wxID_ANY, _("Cameras"), wxPoint(20, 4));
  PlaceButtons(page, add_[kCameraPage], delete_[kCameraPage], ids_[kAddCameraId], ids_[kDeleteCameraId],
               _("Add a camera."), _("Remove the selected camera."));
  FillCameras();
}

void dvrSetupWindow::BuildUserPage() {
  wxPanel* page = pages_[kUserPage];
  new wxStaticText(page, wxID_ANY, _("Users"), wxPoint(20, 4));
  PlaceButtons(page, add_[kUserPage], delete_[kUserPage], ids_[kAddUserId], ids_[kDeleteUserId], _("Add a user."),
               _("Remove the selected user."));
  FillUsers();
}

// One column that scrolls up and down: a list of flowing columns puts the rows past the sixth
// beside the list, where no scroll bar of the mouse's reaches them and the wheel does nothing.
wxListCtrl* dvrSetupWindow::MakeList(wxWindow* page, wxListCtrl* old, wxWindowID id) {
  // A fresh control for each fill, so the old rows and selection go with the old one.
  if (old) old->Destroy();
  auto* list = new wxListCtrl(page, id, wxPoint(8, 24), wxSize(112, 160), wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL);
  list->InsertColumn(0, wxEmptyString);
  return list;
}

void dvrSetupWindow::FillBoards() {
  // boardRows_[i] is the object on list row i; SelectBoard and RowsMatch rely on the two staying
  // in step.
  boardsList_ = MakeList(pages_[kHardwarePage], boardsList_, ids_[kBoardsListId]);
  boardRows_.clear();
  for (const auto& b : Boards()) {
    boardsList_->InsertItem(boardsList_->GetItemCount(), wxString::FromUTF8(b->GetName()));
    boardRows_.push_back(b);
  }
  FitList(kHardwarePage, boardsList_);
}

// A camera's row: its input and its title.
static std::string CameraRowText(dvrCamera& c) {
  // The input is stored zero-based and shown one-based.
  return std::to_string(c.GetInput().input.load() + 1) + " - " + c.GetSettings()->GetString("name");
}

void dvrSetupWindow::FillCameras() {
  camerasList_ = MakeList(pages_[kCameraPage], camerasList_, ids_[kCamerasListId]);
  // A new image list for each fill: AssignImageList gives it to the list control, which is
  // destroyed with it on the next fill.
  cameraIcons_ = new wxImageList(16, 16, true, 1);
  cameraIcons_->Add(LoadIcon("resources/icons/kamera.xpm"));
  camerasList_->AssignImageList(cameraIcons_, wxIMAGE_LIST_SMALL);
  cameraRows_.clear();
  for (const auto& c : Cameras()) {
    camerasList_->InsertItem(camerasList_->GetItemCount(), wxString::FromUTF8(CameraRowText(*c)), 0);
    cameraRows_.push_back(c);
  }
  FitList(kCameraPage, camerasList_);
}

// The list takes its widest row (as the list itself measures a row: icon, margins and text) and
// room for its vertical scroll bar, and the frame grows by as much so that the buttons and the
// settings right of it keep their room.
void dvrSetupWindow::FitList(int page, wxListCtrl* list) {
  constexpr int kClassicWidth = 112;
  // listGrow_[page] is the growth this page's list already has, so a refill grows the frame only
  // by the excess, and the frame never shrinks.
  int& grown = listGrow_[page];
  list->SetColumnWidth(0, wxLIST_AUTOSIZE);
  // An empty list has no row to measure and keeps the classic width.
  const int widest = list->GetItemCount() > 0 ? list->GetColumnWidth(0) : 0;
  const int bar = std::max(0, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list));
  const int border = list->GetWindowBorderSize().x;
  // Example: widest 150, border 2 and bar 15 want 167, so with grown 0 the frame grows 55. The
  // list becomes 167 wide with a 150-wide column; a later fill wanting 137 grows nothing and the
  // list stays 167.
  const int want = std::max(kClassicWidth, widest + border + bar);
  const int grow = std::max(0, want - kClassicWidth - grown);
  if (grow > 0) {
    grown += grow;
    GrowFrame(grow);
  }
  // The width uses the whole growth recorded even where GrowFrame found less room on the display.
  list->SetSize(kClassicWidth + grown, list->GetSize().y);
  list->SetColumnWidth(0, kClassicWidth + grown - border - bar);
  // The add and delete buttons keep their heights and move to 9 pixels right of the list's new
  // edge.
  const int x = list->GetRect().GetRight() + 9;
  for (wxBitmapButton* b : {add_[page], delete_[page]})
    if (b) b->Move(x, b->GetPosition().y);
}

void dvrSetupWindow::FillUsers() {
  usersList_ = MakeList(pages_[kUserPage], usersList_, ids_[kUsersListId]);
  userRows_.clear();
  for (const auto& u : Users()) {
    usersList_->InsertItem(usersList_->GetItemCount(), wxString::FromUTF8(u->GetName()));
    userRows_.push_back(u);
  }
  FitList(kUserPage, usersList_);
}

void dvrSetupWindow::DestroyPanel(dvrSettingPanel*& panel) {
  if (!panel) return;
  // Typed but unsent values go out before the panel is destroyed.
  panel->CommitAll();
  panel->Destroy();
  panel = nullptr;
}

void dvrSetupWindow::DropCameraSelection() {
  if (adjust_.Active()) AbandonAutoAdjust();
  EndStroke();
  if (preview_) preview_->SetCamera(nullptr);
  DestroyPanel(cameraPanel_);
  selectedCamera_.reset();
}

void dvrSetupWindow::DropBoardSelection() {
  DestroyPanel(boardPanel_);
  selectedBoard_.reset();
}

void dvrSetupWindow::DropUserSelection() {
  DestroyPanel(userPanel_);
  selectedUser_.reset();
}

void dvrSetupWindow::CheckRegistry() {
  const auto boards = Boards();
  const auto cameras = Cameras();
  const auto users = Users();
  // Stale is false where nothing is selected, so an empty selection is never dropped here.
  if (Stale(selectedCamera_, cameras)) DropCameraSelection();
  if (Stale(selectedBoard_, boards)) DropBoardSelection();
  if (Stale(selectedUser_, users)) DropUserSelection();
  // The adjustment follows its own camera, which may no longer be the selected one.
  if (Stale(adjustCamera_, cameras)) AbandonAutoAdjust();
  if (!RowsMatch(boardRows_, boards)) FillBoards();
  if (!RowsMatch(cameraRows_, cameras)) {
    FillCameras();
  } else {
    // A renamed camera keeps its row (and the row its selection); the text follows.
    for (size_t i = 0; i < cameras.size(); ++i) {
      const wxString text = wxString::FromUTF8(CameraRowText(*cameras[i]));
      if (camerasList_->GetItemText(static_cast<long>(i)) != text) camerasList_->SetItemText(static_cast<long>(i), text);
    }
  }
  if (!RowsMatch(userRows_, users)) FillUsers();
}

void dvrSetupWindow::Tick() {
  // Built on every call but applied only on change, so the title is not reset on each tick.
  const std::string title =
      (_("Settings").utf8_string() + " - " + GetRecorderName() + " - " + GetCurrentUserName());
  if (title != lastTitle_) {
    lastTitle_ = title;
    SetTitle(wxString::FromUTF8(title));
  }
  // The connect check and the read-only refresh run even while periodic_ is 0; the registry check,
  // preview and adjustment step below do not.
  CheckConnect();
  if (boardPanel_) boardPanel_->ShowReadOnly();
  if (!periodic_) return;
  CheckRegistry();
  if (preview_) preview_->Draw(1);
  AdjustStep();
}

// ----- page rights and layout -----

void dvrSetupWindow::OnPageChanging(wxBookCtrlEvent& event) {
  // The program page needs no right; each other page needs the named right before it can be shown.
  static const char* const kRights[4] = {nullptr, "c_brdsetup", "c_camsetup", "c_users"};
  const int page = event.GetSelection();
  if (page < 0 || page >= 4 || !kRights[page]) return;
  // The window is checked through a weak reference once CheckRight returns, and the event is left
  // alone if the window is gone by then.
  wxWeakRef<dvrSetupWindow> self(this);
  const int granted = CheckRight(this, kRights[page]);
  if (!Alive(self)) return;
  if (!granted) event.Veto();
}

void dvrSetupWindow::OnPageChanged(wxBookCtrlEvent& event) {
  event.Skip();
  if (!ready_) return;
  // The camera page shrinks the notebook to make room for the motion panel and preview; any other
  // page removes them.
  SetNotebookFull(event.GetSelection() == kCameraPage ? 0 : 1);
}

void dvrSetupWindow::SetNotebookFull(int full) {
  const wxSize client = GetClientSize();
  if (full) {
    DestroyMotionPanel();
    notebook_->SetSize(0, 0, client.x, client.y);
    return;
  }
  notebook_->SetSize(0, 0, client.x, client.y - kMotionHeight);
  BuildMotionPanel();
  // The panel is built anew each time the page comes back: its sliders start at the classic
  // defaults, not at what the chosen camera has.
  if (auto camera = selectedCamera_.lock()) SetSliders(WorkingValues(*camera));
  // The preview is made once and stays while the camera page is shown; only the camera and the
  // display modes are set each time.
  if (!preview_) {
    preview_ = new dvrCameraPanel(this);
    preview_->SetSize(client.x - kPreviewWidth, client.y - kMotionHeight, kPreviewWidth, kMotionHeight);
    preview_->SetEventTarget(this);
  }
  preview_->SetCamera(selectedCamera_.lock());
  preview_->ShowMotionMap(showMotion_ && showMotion_->GetValue() ? 1 : 0);
  preview_->ShowMotionMask(masking_);
}

void dvrSetupWindow::BuildMotionPanel() {
  // Already built: it stays as it is, with its sliders and masking state.
  if (motionPanel_) return;
  const wxSize client = GetClientSize();
  auto* p = new wxPanel(this, wxID_ANY, wxPoint(0, client.y - kMotionHeight),
                        wxSize(client.x - kPreviewWidth, kMotionHeight), wxRAISED_BORDER | wxTAB_TRAVERSAL);
  motionPanel_ = p;
  // GTK's controls are taller than the classic layout's: the rows keep its columns and order and
  // take each row's tallest control as height.
  const int left = 8;
  // The right column starts where the classic layout has it unless its widest control would
  // then cross into the preview.
  int right = 152, buttonWidth = 128;
  {
    // The probe measures the starred label shown while adjusting, so the button fits both labels.
    // It is destroyed at the end of the block.
    wxButton probe(p, wxID_ANY, _("*Automatic adjust*"));
    buttonWidth = std::max(buttonWidth, probe.GetBestSize().x);
    // The right column moves left only to keep the button 6 pixels inside the panel, and never to
    // less than 108. A 400-wide panel with a 150-wide button gives min(152, 244) = 152.
    right = std::max(left + 100, std::min(right, p->GetClientSize().x - buttonWidth - 6));
  }
  int y = 3;
  auto grow = GrowToMinimum;
  auto* title = new wxStaticText(p, wxID_ANY, "", wxPoint(left, y));
  title->SetFont(title->GetFont().Bold());
  title->SetLabel(_("Motion detection"));
  // The label was made empty and then set bold, so it is sized to the bold text plus a small
  // margin.
  title->SetSize(title->GetTextExtent(title->GetLabel()) + wxSize(4, 2));
  y += title->GetSize().y + 1;
  showMotion_ = new wxCheckBox(p, ids_[kShowMotionId], _("Show motion"), wxPoint(right, y));
  showMotion_->SetToolTip(_("Show the motion in image with colors."));
  y += grow(showMotion_) + 1;
  maskingBox_ = new wxCheckBox(p, ids_[kMaskingId], _("Motion masking"), wxPoint(right, y));
  maskingBox_->SetToolTip(_("Masking tool - draw on the image the areas you wish not to have motion detection."));
  y += grow(maskingBox_) + 1;
  auto* size = new wxStaticText(p, wxID_ANY, _("Size"), wxPoint(right, y));
  // The brush size runs 1 to 10, the range BrushCells clamps to.
  brushSlider_ = new wxSlider(p, wxID_ANY, 1, 1, 10, wxPoint(right + 38, y), wxSize(100, 20));
  brushSlider_->SetPageSize(1);
  brushSlider_->SetToolTip(_("Adjust mask brush size."));
  const int brushH = grow(brushSlider_);
  // The caption is centred on the grown slider's row: a 30-high slider and 17-high text give an
  // offset of 6.
  size->Move(right, y + std::max(0, (brushH - size->GetSize().y) / 2));
  y += brushH + 1;
  adjustButton_ = new wxButton(p, ids_[kAdjustId], _("Automatic adjust"), wxPoint(right, y), wxSize(buttonWidth, 24));
  adjustButton_->SetToolTip(_("Automatically adjust these values according to the current view."));
  y += grow(adjustButton_) + 1;
  struct SliderSpec {
    const char* caption;
    int minimum, maximum, initial, page;
    const char* tip;
  };
  // The initial values equal dvrMotionValues' defaults, the sliders' minimums. A page of 0 leaves
  // the toolkit's page size.
  const SliderSpec specs[4] = {
      {wxTRANSLATE("Sensitivity, large"), dvrMotionRange::kSens1Min, dvrMotionRange::kSens1Max, 1, 0,
       wxTRANSLATE("Sensitivity of motion detection.")},
      {wxTRANSLATE("Sensitivity, small"), dvrMotionRange::kSens2Min, dvrMotionRange::kSens2Max, 1, 3, wxTRANSLATE("A sort of `fine tune'.")},
      {wxTRANSLATE("Noise edge"), dvrMotionRange::kEdgeMin, dvrMotionRange::kEdgeMax, 2, 1,
       wxTRANSLATE("Adjust how much noise is filtered out initially.")},
      {wxTRANSLATE("Tolerance"), dvrMotionRange::kTolMin, dvrMotionRange::kTolMax, 0, 5,
       wxTRANSLATE("Adjust the limit of what is detected as motion, not noise. Detected motion triggers recording.")},
  };
  for (int k = 0; k < 4; ++k) {
    const SliderSpec& s = specs[k];
    auto* caption = new wxStaticText(p, wxID_ANY, wxGetTranslation(s.caption), wxPoint(left, y));
    motion_[k] = new wxSlider(p, ids_[kSliderId0 + k], s.initial, s.minimum, s.maximum, wxPoint(right, y),
                              wxSize(128, 16));
    if (s.page) motion_[k]->SetPageSize(s.page);
    motion_[k]->SetToolTip(wxGetTranslation(s.tip));
    const int h = grow(motion_[k]);
    caption->Move(left, y + std::max(0, (h - caption->GetSize().y) / 2));
    y += h + 1;
  }
  // A new panel has no adjusting mark, and masking starts off in both the flag and the box.
  adjustingMark_ = nullptr;
  masking_ = 0;
  maskingBox_->SetValue(false);
}

void dvrSetupWindow::DestroyMotionPanel() {
  // This runs first: AbandonAutoAdjust and ClearAdjustingMark use the sliders and the adjust
  // button, which die with the panel, and EndStroke saves the mask while the selection is still
  // there.
  AbandonAutoAdjust();
  EndStroke();
  if (motionPanel_) motionPanel_->Destroy();
  motionPanel_ = nullptr;
  // The child pointers are cleared because the children go with the panel; SetSliders,
  // SliderValues and PaintMask test them for null.
  for (wxSlider*& s : motion_) s = nullptr;
  brushSlider_ = nullptr;
  adjustButton_ = nullptr;
  adjustingMark_ = nullptr;
  showMotion_ = maskingBox_ = nullptr;
  masking_ = 0;
  if (preview_) preview_->Destroy();
  preview_ = nullptr;
}

// ----- selections -----

void dvrSetupWindow::OnBoardSelected(wxListEvent& event) { SelectBoard(event.GetIndex()); }
void dvrSetupWindow::OnCameraSelected(wxListEvent& event) { SelectCamera(event.GetIndex()); }
void dvrSetupWindow::OnUserSelected(wxListEvent& event) { SelectUser(event.GetIndex()); }

wxRect dvrSetupWindow::PanelRect(int page, const wxRect& classic) const {
  wxRect r = classic;
  // Right of the add and delete buttons, which GTK makes wider than the classic 24 pixels.
  if (add_[page]) r.x = std::max(r.x, add_[page]->GetRect().GetRight() + 8);
  const wxSize client = pages_[page]->GetClientSize();
  // The whole width the page has: GTK's rows need more than the classic one, and a page of a
  // frame grown for the program settings has it to give.
  if (client.x > r.x + 60) r.width = client.x - r.x - 4;
  if (client.y > r.y + 60) r.height = std::min(r.height, client.y - r.y - 4);
  return r;
}

void dvrSetupWindow::SelectBoard(long row) {
  // An index outside the recorded rows is ignored.
  if (row < 0 || row >= static_cast<long>(boardRows_.size())) return;
  auto board = boardRows_[row].lock();
  // A row whose object was freed or has left the registry selects nothing, and the current panel
  // stays.
  if (!board || !InList(board, Boards())) return;
  DestroyPanel(boardPanel_);
  selectedBoard_ = board;
  const wxRect r = PanelRect(kHardwarePage, wxRect(160, 20, 400, 500));
  // The board is handed over as the panel's owner; the panel holds it weakly and sends nothing
  // once the board is gone.
  boardPanel_ = new dvrSettingPanel(pages_[kHardwarePage], r.GetPosition(), r.GetSize(), std::shared_ptr<void>(board),
                                    board->GetSettings());
  FitPanel(boardPanel_);
  // Only client boards watch for a pressed "connect" action. The listener keeps the board weakly,
  // so the panel does not keep it alive.
  if (dynamic_cast<dvrClientBoard*>(board.get())) {
    std::weak_ptr<dvrBoard> weak = board;
    boardPanel_->SetActionListener([this, weak](const std::string& key) {
      if (key == "connect")
        if (auto b = weak.lock()) WatchConnect(b);
    });
  }
}

void dvrSetupWindow::WatchConnect(const std::shared_ptr<dvrBoard>& board) {
  auto* client = dynamic_cast<dvrClientBoard*>(board.get());
  if (!client) return;
  connectBoard_ = board;
  // The connect runs in the background; its end is applied on this thread later.
  connectEnded_ = client->GetEndedConnects();
}

void dvrSetupWindow::CheckConnect() {
  std::shared_ptr<dvrBoard> board = connectBoard_.lock();
  auto* client = dynamic_cast<dvrClientBoard*>(board.get());
  if (!client || client->GetEndedConnects() == connectEnded_) return;
  connectBoard_.reset();
  // A connect that succeeded needs no message.
  if (client->LastConnectSucceeded()) return;
  const std::string text = RemoteConnectFailureText(client->GetRefusal());
  // Told from the event loop, outside the main timer's tick.
  CallAfter([this, text] { ShowMessageBox(this, text, wxOK); });
}

void dvrSetupWindow::SelectUser(long row) {
  if (row < 0 || row >= static_cast<long>(userRows_.size())) return;
  auto user = userRows_[row].lock();
  if (!user || !InList(user, Users())) return;
  DestroyPanel(userPanel_);
  selectedUser_ = user;
  const wxRect r = PanelRect(kUserPage, wxRect(160, 20, 400, 500));
  userPanel_ = new dvrSettingPanel(pages_[kUserPage], r.GetPosition(), r.GetSize(), std::shared_ptr<void>(user),
                                   &user->GetSettings());
  FitPanel(userPanel_);
}

void dvrSetupWindow::SelectCamera(long row) {
  if (row < 0 || row >= static_cast<long>(cameraRows_.size())) return;
  auto camera = cameraRows_[row].lock();
  if (!camera || !InList(camera, Cameras())) return;
  // Choosing the selected camera again keeps its panel, the adjustment and any stroke.
  if (camera == selectedCamera_.lock() && cameraPanel_) return;
  // periodic_ stays 0 until the new panel is built, and Tick skips its registry check, preview and
  // adjustment step meanwhile.
  periodic_ = 0;
  // The adjustment belongs to the camera it started on.
  if (adjust_.Active()) AbandonAutoAdjust();
  EndStroke();
  selectedCamera_ = camera;
  // The sliders show the new camera's working values, not its table's.
  SetSliders(WorkingValues(*camera));
  if (preview_) preview_->SetCamera(camera);
  DestroyPanel(cameraPanel_);
  const wxRect r = PanelRect(kCameraPage, wxRect(160, 8, 470, 240));
  cameraPanel_ = new dvrSettingPanel(pages_[kCameraPage], r.GetPosition(), r.GetSize(), std::shared_ptr<void>(camera),
                                     camera->GetSettings());
  // The title names the camera in the lists and on its windows.
  cameraPanel_->SetTextCheck([](const std::string& key, const std::string& text) {
    // Only the "name" key is checked: any character other than a blank or a tab lets it through,
    // and an empty or all-blank title is refused with the reason.
    if (key != "name" || text.find_first_not_of(" \t") != std::string::npos) return std::string();
    return Tr("A camera needs a title: it names the camera in the lists and on its windows.");
  });
  FitPanel(cameraPanel_);
  periodic_ = 1;
}

// ----- adding and deleting -----

void dvrSetupWindow::OnAddBoard(wxCommandEvent&) {
  struct Kind {
    const char* label;
    int value;
    const char* type;
    const char* prefix;
  };
  // value is the dialog item's id, type is the word after "AddCard", and prefix starts the new
  // board's name.
  static const Kind kKinds[] = {
      {wxTRANSLATE("Hicap25/50/100/200"), 1, "hicap", "HiCap"}, {wxTRANSLATE("Xecap50/100/200"), 2, "xecap", "XeCap"},
      {wxTRANSLATE("USBCap"), 3, "usbcap", "USBCap"},           {wxTRANSLATE("Network Cameras"), 100, "http", "HTTP"},
      {wxTRANSLATE("TCP/IP Server"), 50, "server", "Server"},   {wxTRANSLATE("TCP/IP Client"), 51, "client", "Client"},
  };
  wxWeakRef<dvrSetupWindow> self(this);
  int count;
  std::vector<int32_t> chosen;
  {
    dvrListDialog dialog(this, _("Select hardware"));
    for (const Kind& k : kKinds) dialog.AddItem(k.value, wxGetTranslation(k.label));
    count = dialog.ShowModal();
    for (int i = 0; i < count; ++i) chosen.push_back(dvrListDialog::Selection[i]);
  }
  if (!Alive(self)) return;
  // Numbering starts at the board count before adding. Boards are read again for each kind, so a
  // name added earlier in this loop counts as taken: with two boards, HiCap and XeCap give
  // "HiCap_2" and "XeCap_2" where free.
  const int n = static_cast<int>(Boards().size());
  for (int32_t value : chosen) {
    for (const Kind& k : kKinds) {
      if (k.value != value) continue;
      const auto boards = Boards();
      const std::string name = NextFreeBoardName(k.prefix, n, [&boards](const std::string& candidate) {
        return std::any_of(boards.begin(), boards.end(),
                           [&](const std::shared_ptr<dvrBoard>& b) { return SameName(b->GetName(), candidate); });
      });
      ExecuteOrTell(this, std::string("AddCard ") + k.type + " " + name);
      if (!Alive(self)) return;
    }
  }
  if (!Alive(self)) return;
  FillBoards();
}

void dvrSetupWindow::OnAddCamera(wxCommandEvent&) {
  wxWeakRef<dvrSetupWindow> self(this);
  const auto boards = Boards();
  std::vector<int32_t> chosen;
  {
    dvrListDialog dialog(this, _("Add camera"));
    // Each item's value is board index * 256 + input, so only boards 0 to 255 and inputs 0 to 255
    // are offered.
    for (size_t b = 0; b < boards.size() && b < 256; ++b) {
      dvrFreeInputList list;
      boards[b]->ListFreeInputs(list);
      for (int e = 0; e < std::min<int>(list.count, dvrFreeInputList::kMax); ++e) {
        if (list.input[e] < 0 || list.input[e] > 255) continue;
        // The last byte is forced to zero so the label ends inside its array.
        list.label[e][sizeof list.label[e] - 1] = 0;
        dialog.AddItem(static_cast<int32_t>(b) * 256 + list.input[e], wxString::FromUTF8(list.label[e]));
      }
    }
    const int count = dialog.ShowModal();
    for (int i = 0; i < count; ++i) chosen.push_back(dvrListDialog::Selection[i]);
  }
  if (!Alive(self) || chosen.empty()) return;
  // Capturing is stopped while cameras are added and started again after all of them.
  ExecuteCommand("stop");
  for (int32_t value : chosen) {
    // Decoding the item value: 513 is board 2, input 1.
    const size_t b = (value >> 8) & 255;
    const int input = value & 255;
    if (b >= boards.size()) continue;
    const auto cameras = Cameras();
    std::vector<std::string> ids;
    // Identifiers are read again for each camera, so one added earlier in this loop counts when
    // looking for a clash.
    for (const auto& c : cameras) ids.push_back(c->GetId());
    const std::string name = boards[b]->GetName();
    ExecuteOrTell(this, "AddCamera " + name + " " + std::to_string(input) + " " +
                            NextFreeCameraId(name, input, static_cast<int>(cameras.size()), ids));
    if (!Alive(self)) return;
    FillCameras();
  }
  ExecuteCommand("start");
}

void dvrSetupWindow::OnAddUser(wxCommandEvent&) {
  wxWeakRef<dvrSetupWindow> self(this);
  wxString entered;
  int result;
  {
    wxTextEntryDialog dialog(this, _("User ID (short, 2-30 letters)"), _("Add user"), "", wxOK | wxCANCEL | wxCENTRE);
    dialog.SetToolTip(_("Please use characters a-z, and no spaces or special characters."));
    UseOwnButtonLabels(&dialog);
    result = dialog.ShowModal();
    entered = dialog.GetValue();
  }
  if (!Alive(self) || result != wxID_OK) return;
  const std::string name = entered.utf8_string();
  // A refused name is logged and shown with control characters escaped, and the message cuts it to
  // 64 bytes.
  if (!ValidUserName(name)) {
    dvr::Logf("Add user: \"%s\" is not a user name of 2 to 30 letters a-z.", dvr::EscapeControl(name).c_str());
    char text[600];
    snprintf(text, sizeof text, Tr("\"%s\" is not a user name: use 2 to 30 letters a-z, without spaces.").c_str(),
             dvr::EscapeControl(dvr::CutUtf8(name, 64)).c_str());
    ShowMessageBox(this, text, wxOK);
    return;
  }
  ExecuteOrTell(this, "AddUser " + name);
  if (Alive(self)) FillUsers();
}

void dvrSetupWindow::OnDeleteBoard(wxCommandEvent&) {
  auto board = selectedBoard_.lock();
  if (!board) return;
  const std::string name = board->GetName();
  // The reference is let go before the delete, so this handler does not keep the board alive while
  // it is deleted.
  board.reset();
  DropBoardSelection();
  // Whatever camera is selected is dropped with the board, whether or not it was on it.
  DropCameraSelection();  // the board's cameras go with it
  wxWeakRef<dvrSetupWindow> self(this);
  ExecuteOrTell(this, "delcard " + name);
  if (!Alive(self)) return;
  FillBoards();
  FillCameras();
}

void dvrSetupWindow::OnDeleteCamera(wxCommandEvent&) {
  auto camera = selectedCamera_.lock();
  if (!camera) return;
  const std::string id = camera->GetId();
  camera.reset();
  // Capturing is stopped around the delete and started again on both paths below.
  ExecuteCommand("stop");
  DropCameraSelection();
  wxWeakRef<dvrSetupWindow> self(this);
  ExecuteOrTell(this, "delcamera " + id);
  if (!Alive(self)) {
    ExecuteCommand("start");
    return;
  }
  FillCameras();
  ExecuteCommand("start");
}

void dvrSetupWindow::OnDeleteUser(wxCommandEvent&) {
  auto user = selectedUser_.lock();
  if (!user) return;
  const std::string name = user->GetName();
  user.reset();
  DropUserSelection();
  wxWeakRef<dvrSetupWindow> self(this);
  ExecuteOrTell(this, "deluser " + name);
  if (Alive(self)) FillUsers();
}

void dvrSetupWindow::OnRestart(wxCommandEvent&) {
  ExecuteCommand("stop");
  ExecuteCommand("start");
}

void dvrSetupWindow::OnSaveSettings(wxCommandEvent&) {
  // Typed values go into their tables before the settings are written out.
  for (dvrSettingPanel* p : {programPanel_, boardPanel_, cameraPanel_, userPanel_})
    if (p) p->CommitAll();
  ExecuteCommand("savesettings settings.vtd");
}

void dvrSetupWindow::OnClose(wxCloseEvent&) {
  periodic_ = 0;
  AbandonAutoAdjust();
  EndStroke();
  // Closing is never vetoed: the adjustment is abandoned, any stroke is saved, typed values are
  // sent, and then the window is destroyed.
  for (dvrSettingPanel* p : {programPanel_, boardPanel_, cameraPanel_, userPanel_})
    if (p) p->CommitAll();
  Destroy();
}

// ----- motion tuning -----

void dvrSetupWindow::SetSliders(const dvrMotionValues& v) {
  for (int k = 0; k < 4; ++k)
    if (motion_[k]) motion_[k]->SetValue(Value(v, k));
}

dvrMotionValues dvrSetupWindow::SliderValues() const {
  dvrMotionValues v;
  // With no motion panel the defaults are returned.
  if (!motion_[0]) return v;
  return {motion_[0]->GetValue(), motion_[1]->GetValue(), motion_[2]->GetValue(), motion_[3]->GetValue()};
}

void dvrSetupWindow::SendMotionValue(const std::shared_ptr<dvrCamera>& camera, int k, int value) {
  // Example line: "set camera HiCap_0_1_2 mot_sens1 int 7", applied to the camera's table and its
  // working values.
  ExecuteCommand("set camera " + camera->GetId() + " " + kMotionKeys[k] + " int " + std::to_string(value));
}

void dvrSetupWindow::OnMotionScroll(wxScrollEvent& event) {
  auto camera = selectedCamera_.lock();
  if (!camera) return;
  int k = -1;
  for (int i = 0; i < 4; ++i)
    if (event.GetId() == ids_[kSliderId0 + i]) k = i;
  if (k < 0 || !motion_[k]) return;
  const int position = event.GetPosition();
  const dvrMotionValues working = WorkingValues(*camera);
  // Nothing is sent when both the working value and the table already hold this position, as with
  // a release where a drag ended.
  if (Value(working, k) == position &&
      camera->GetSettings()->GetInt(kMotionKeys[k]) == position)
    return;  // the same place again (a release where the drag ended)
  SendMotionValue(camera, k, position);
}

void dvrSetupWindow::OnShowMotion(wxCommandEvent& event) {
  if (preview_) preview_->ShowMotionMap(event.IsChecked() ? 1 : 0);
}

void dvrSetupWindow::OnMotionMasking(wxCommandEvent& event) {
  masking_ = event.IsChecked() ? 1 : 0;
  // Unchecking ends any stroke, so a mask painted so far is saved.
  if (!masking_) EndStroke();
  if (preview_) preview_->ShowMotionMask(masking_);
}

void dvrSetupWindow::OnAutoAdjust(wxCommandEvent&) {
  if (!selectedCamera_.lock()) return;
  // The same button starts the adjustment and stops it with its result.
  if (adjust_.Active())
    StopAutoAdjust();
  else
    StartAutoAdjust();
}

void dvrSetupWindow::StartAutoAdjust() {
  auto camera = selectedCamera_.lock();
  // The motion panel is needed for the adjust button and the adjusting mark.
  if (!camera || !motionPanel_ || adjust_.Active()) return;
  adjust_.Start(WorkingValues(*camera), camera->GetSettings()->GetInt("framerate"),
                camera->GetStatistics().motionTests.load());
  adjustCamera_ = camera;
  // The working values jump to the minimums. The table is left as it is until StopAutoAdjust sends
  // "set" lines.
  SetWorking(*camera, adjust_.Current());
  SetSliders(adjust_.Current());
  if (!adjustingMark_) {
    const wxPoint at = adjustButton_->GetPosition();
    // The red mark sits at the left, on the adjust button's row.
    adjustingMark_ = new wxStaticText(motionPanel_, wxID_ANY, _("ADJUSTING"), wxPoint(8, at.y));
    adjustingMark_->SetForegroundColour(*wxRED);
  }
  adjustButton_->SetLabel(_("*Automatic adjust*"));
}

void dvrSetupWindow::StopAutoAdjust() {
  if (!adjust_.Active()) return;
  auto camera = adjustCamera_.lock();
  // Finish gives the values with the margin added and clamped to the sliders.
  const dvrMotionValues result = adjust_.Finish();
  adjustCamera_.reset();
  // The result is kept: "set" lines store it in the camera's table as well as its working values.
  if (camera && InList(camera, Cameras()))
    for (int k = 0; k < 4; ++k) SendMotionValue(camera, k, Value(result, k));
  if (camera && camera == selectedCamera_.lock()) SetSliders(result);
  ClearAdjustingMark();
}

void dvrSetupWindow::ClearAdjustingMark() {
  if (adjustButton_) adjustButton_->SetLabel(_("Automatic adjust"));
  if (adjustingMark_) adjustingMark_->Destroy();
  adjustingMark_ = nullptr;
}

void dvrSetupWindow::AbandonAutoAdjust() {
  if (!adjust_.Active()) return;
  auto camera = adjustCamera_.lock();
  const dvrMotionValues previous = adjust_.Abandon();
  adjustCamera_.reset();
  // Only the working values are restored: the table was not changed during the adjustment, so no
  // "set" line is needed.
  if (camera) SetWorking(*camera, previous);
  if (camera && camera == selectedCamera_.lock()) SetSliders(previous);
  ClearAdjustingMark();
}

void dvrSetupWindow::AdjustStep() {
  if (!adjust_.Active()) return;
  auto camera = adjustCamera_.lock();
  // A camera that was freed ends the adjustment without a result.
  if (!camera) {
    AbandonAutoAdjust();
    return;
  }
  const dvrCameraStats& stats = camera->GetStatistics();
  // The frame rate is read from the table on each tick and sets the countdown after each change.
  const auto step = adjust_.Tick(camera->GetSettings()->GetInt("framerate"), stats.motionLevel.load(),
                                 stats.motionTests.load());
  if (step == dvrAutoAdjust::Step::Changed) {
    SetWorking(*camera, adjust_.Current());
    SetSliders(adjust_.Current());
  } else if (step == dvrAutoAdjust::Step::Finished) {
    StopAutoAdjust();
  }
}

void dvrSetupWindow::OnMouse(wxMouseEvent& event) {
  // Skipped so the canvas still gets its own handling of the event.
  event.Skip();
  if (!preview_ || !preview_->GetCanvas() || event.GetEventObject() != preview_->GetCanvas()) return;
  if (event.GetEventType() == wxEVT_LEFT_UP || event.GetEventType() == wxEVT_RIGHT_UP) {
    // The stroke ends only when neither button is still held.
    if (!event.LeftIsDown() && !event.RightIsDown()) EndStroke();
    return;
  }
  // LeftDown is the press itself and LeftIsDown the held state during motion; either counts, and
  // the right button wins over the left.
  const int mode = BrushMode(event.LeftIsDown() || event.LeftDown(), event.RightIsDown() || event.RightDown());
  if (mode < 0) return;
  // Motion with no button held gives mode -1 and paints nothing.
  PaintMask(event.GetX(), event.GetY(), mode);
}

void dvrSetupWindow::PaintMask(int x, int y, int mode) {
  auto camera = selectedCamera_.lock();
  if (!preview_ || !preview_->GetCanvas() || !camera || !masking_ || !brushSlider_) return;
  std::shared_ptr<dvrImageBuffers> buffers = camera->GetImageRef();
  if (!buffers) return;
  const wxSize canvas = preview_->GetCanvas()->GetClientSize();
  // The grid size and the cells are read and written under the buffers' own mutex.
  std::lock_guard<std::recursive_mutex> lock(buffers->Mutex());
  const dvrCellRect r = BrushCells(brushSlider_->GetValue(), x, y, canvas.x, canvas.y, buffers->GetGridWidth(),
                                   buffers->GetGridHeight());
  if (r.Empty()) return;
  for (int j = r.row0; j <= r.row1; ++j)
    for (int i = r.column0; i <= r.column1; ++i) buffers->SetMaskCell(i, j, mode);
  // Marks that the masks changed, so EndStroke saves them.
  stroke_ = true;
}

void dvrSetupWindow::EndStroke() {
  // A stroke that painted nothing saves nothing.
  if (!stroke_) return;
  stroke_ = false;
  // Into the camera's settings at once: a later resolution or format change reloads the mask
  // from there.
  if (auto camera = selectedCamera_.lock()) camera->SaveMasks();
}

void RegisterSetupWindow() {
  // Each request of the Setup kind makes a new settings window; the request's contents are not
  // used.
  RegisterWindowKind(dvrWindowKind::Setup, [](const dvrWindowRequest&) -> dvrManagedWindow* {
    return new dvrSetupWindow;
  });
}
