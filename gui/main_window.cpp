/*
 * Builds and runs the main frame. The constructor creates the menus, the status bar and the
 * four-icon list, plus a branding picture when the vendor file exists, then binds the handlers and
 * starts the repeating timer. Each tick runs MainTick, which re-places the frame during its first
 * ticks, answers a stop signal and keeps the language mark and title current. Unless a quit was
 * requested, it also rebuilds the Remote menu when client boards change, runs "refresh" and then
 * the GUI manager's tick. Icons and menu items mostly check a right and hand a command line to
 * ExecuteCommand. Handlers that may run the event loop hold a weak reference and check it before
 * touching the frame again.
 */
#include "gui/main_window.h"

#include <wx/bitmap.h>
#include <wx/display.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>

#include "capture/board.h"
#include "capture/registry.h"
#include "core/interpreter.h"
#include "core/system.h"
#include "gui/frame_size.h"
#include "gui/language_table.h"
#include "gui/message_box.h"
#include "gui/modal_guard.h"
#include "platform/text.h"
#include "resources/icons/dvr16.xpm"

namespace {

wxString Wx(const std::string& utf8) { return wxString::FromUTF8(utf8); }
wxString WxTr(const char* text) { return Wx(Tr(text)); }

// Fills each "%s" of a translated pattern in turn; nothing else in it is interpreted, so a
// catalogue entry never acts as a format of its own.
std::string FillEach(std::string pattern, std::initializer_list<std::string> values) {
  // The search resumes after each inserted value, so a "%s" inside a value is never replaced.
  // Values beyond the pattern's placeholders are dropped, and placeholders beyond the values stay
  // literal; for example "in %s" with one value "X" gives "in X".
  size_t from = 0;
  for (const std::string& v : values) {
    size_t at = pattern.find("%s", from);
    if (at == std::string::npos) break;
    pattern.replace(at, 2, v);
    from = at + v.size();
  }
  return pattern;
}

struct dvrIconSpec {
  const char* file;
  const char* label;
  const char* right;
  const char* line;
};
// The order is an index contract: list item i activates kIcons[i], and OnRemote borrows the right
// of entry 1.
const dvrIconSpec kIcons[4] = {
    {"resources/icons/katselu.xpm", wxTRANSLATE("Live"), "c_live", "openwindow live"},
    {"resources/icons/katselu3.xpm", wxTRANSLATE("Recordings"), "c_rec", "openwindow viewer"},
    {"resources/icons/settings3.xpm", wxTRANSLATE("Settings"), "c_setup", "openwindow setup"},
    {"resources/icons/gallery.xpm", wxTRANSLATE("Gallery"), "c_gallery", "openwindow gallery"},
};

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(dvrMainWindow, wxFrame);

dvrMainWindow::dvrMainWindow()
    : wxFrame(nullptr, wxID_ANY, WxTr("Vantor DVR"), wxPoint(0, 0), wxSize(400, kHeight),
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxSTAY_ON_TOP) {
  interval_ = kInterval;
  logoutId_ = wxWindow::NewControlId();
  quitId_ = wxWindow::NewControlId();
  timerId_ = wxWindow::NewControlId();

  // With branding, the frame is kBrandingWidth wider, and the list keeps the client width minus
  // that strip.
  const bool branded = FileExists("resources/vendor") != 0;
  const int width = branded ? 400 + kBrandingWidth : 400;
  width_ = width;
  SetSize(width, kHeight);
  auto* recorder = new wxMenu;
  recorder->Append(logoutId_, WxTr("&Log out"));
  recorder->Append(quitId_, WxTr("&Quit"));
  menuBar_ = new wxMenuBar;
  menuBar_->Append(recorder, WxTr("&Recorder"));

  statusBar_ = new wxStatusBar(this, wxID_ANY, wxSTB_DEFAULT_STYLE);
  statusBar_->SetFieldsCount(1);
  statusBar_->SetStatusText(WxTr("Recording..."));

  languageMenu_ = new wxMenu;
  for (int i = 0; i < kLanguageRowCount; ++i) {
    const dvrLanguageRow& row = LanguageRow(i);
    wxMenuItem* item = languageMenu_->AppendRadioItem(kLanguageIdBase + i, WxTr(row.name));
    item->Enable(row.enabled);
  }
  menuBar_->Append(languageMenu_, WxTr("&Language"));
  MarkLanguage();

  BuildRemoteMenu();

  auto* help = new wxMenu;
  help->Append(kAboutId, WxTr("&About..."), WxTr("Shows information about the program"));
  menuBar_->Append(help, WxTr("&Help"));
  SetMenuBar(menuBar_);
  SetStatusBar(statusBar_);

  wxSize client = GetClientSize();
  const int listWidth = branded ? client.x - kBrandingWidth : client.x;
  auto* panel = new wxPanel(this, wxID_ANY, wxPoint(0, 0), wxSize(listWidth, client.y), wxBORDER_NONE);
  list_ = new wxListCtrl(panel, wxID_ANY, wxPoint(0, 0), wxSize(listWidth, client.y), wxLC_ICON | wxLC_SINGLE_SEL);
  icons_ = new wxImageList(32, 32, true);
  for (const dvrIconSpec& spec : kIcons) {
    wxImage image;
    if (FileExists(spec.file)) image.LoadFile(spec.file, wxBITMAP_TYPE_XPM);
    // A missing file or an image that is not 32 x 32 is replaced by a blank image masked on black,
    // so the image list keeps one image per list item index.
    if (!image.IsOk() || image.GetWidth() != 32 || image.GetHeight() != 32) {
      image.Create(32, 32);
      image.SetMaskColour(0, 0, 0);
    }
    icons_->Add(wxBitmap(image));
  }
  list_->SetImageList(icons_, wxIMAGE_LIST_NORMAL);
  for (int i = 0; i < 4; ++i) list_->InsertItem(i, WxTr(kIcons[i].label), i);
  if (branded) {
    wxBitmap picture;
    if (FileExists("resources/images/vendor.bmp")) picture.LoadFile("resources/images/vendor.bmp", wxBITMAP_TYPE_BMP);
    branding_ = new wxStaticBitmap(this, wxID_ANY, picture, wxPoint(client.x - kBrandingWidth, 0),
                                   wxSize(kBrandingWidth, client.y));
  }
  // The panel and the branding keep their places when GTK's bars make the client area change.
  Bind(wxEVT_SIZE, [this, panel, branded](wxSizeEvent& e) {
    wxSize c = GetClientSize();
    int w = branded ? c.x - kBrandingWidth : c.x;
    panel->SetSize(0, 0, w, c.y);
    list_->SetSize(0, 0, w, c.y);
    if (branding_) branding_->SetSize(c.x - kBrandingWidth, 0, kBrandingWidth, c.y);
    e.Skip();
  });

  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &dvrMainWindow::OnActivated, this);
  Bind(wxEVT_MENU, &dvrMainWindow::OnQuit, this, quitId_);
  Bind(wxEVT_MENU, &dvrMainWindow::OnLogout, this, logoutId_);
  Bind(wxEVT_MENU, &dvrMainWindow::OnLanguage, this, kLanguageIdBase, kLanguageIdEnd);
  Bind(wxEVT_MENU, &dvrMainWindow::OnRemote, this, kRemoteIdBase, kRemoteIdEnd);
  Bind(wxEVT_MENU, &dvrMainWindow::OnAbout, this, kAboutId);
  Bind(wxEVT_CLOSE_WINDOW, &dvrMainWindow::OnCloseRequest, this);

  // The width, decorations included, comes back once the frame is placed.
  KeepClientSize(this);
  // The place is computed after the size is settled, because BottomCentre uses the frame's outer
  // size.
  place_ = BottomCentre();
  Move(place_);
  Show();
  SetIcon(wxIcon(dvr16_xpm));

  // The timer starts last, so the first tick sees a fully built frame.
  timer_ = new wxTimer(this, timerId_);
  Bind(wxEVT_TIMER, &dvrMainWindow::OnTimer, this, timerId_);
  timer_->Start(interval_, wxTIMER_CONTINUOUS);
}

dvrMainWindow::~dvrMainWindow() {
  if (g_guiManager) g_guiManager->Forget(this);
  if (timer_) {
    timer_->Stop();
    delete timer_;
    timer_ = nullptr;
  }
  // SetImageList does not take ownership, so the list is detached before the image list it points
  // at is deleted here.
  if (list_) list_->SetImageList(nullptr, wxIMAGE_LIST_NORMAL);
  delete icons_;
  icons_ = nullptr;
}

bool dvrMainWindow::Destroy() {
  // Destruction is deferred, so the timer is stopped now to keep ticks off a frame that is about
  // to go.
  if (timer_) timer_->Stop();
  return wxFrame::Destroy();
}

std::string dvrMainWindow::RemoteItemText(int index, const std::string& name, const std::string& host) {
  // Example: index 2, name "north", host "cam" gives "2 - north (cam)", cut to 255.
  std::string text = dvr::FormatInt(index) + " - " + name + " (" + host + ")";
  return std::string(dvr::CutUtf8(text, 255));
}

std::vector<std::pair<int, std::string>> dvrMainWindow::RemoteItems(std::vector<std::string>* names) {
  std::vector<std::pair<int, std::string>> items;
  if (!g_registry) return items;
  std::vector<std::shared_ptr<dvrBoard>> boards = g_registry->GetBoards();
  for (size_t i = 0; i < boards.size(); ++i) {
    dvrBoard* b = boards[i].get();
    if (!b || std::string_view(b->GetTypeName()) != "Client") continue;
    // Ids follow the index among all boards, not among client boards only, so they can have gaps.
    // Boards whose id would pass kRemoteIdEnd are left out.
    int id = kRemoteIdBase + static_cast<int>(i);
    if (id > kRemoteIdEnd) break;
    dvrSettingTable* s = b->GetSettings();
    items.emplace_back(id, RemoteItemText(static_cast<int>(i), s->GetString("name"), s->GetString("host")));
    if (names) names->push_back(b->GetName());
  }
  return items;
}

void dvrMainWindow::BuildRemoteMenu() {
  if (!remoteMenu_) {
    remoteMenu_ = new wxMenu;
    menuBar_->Append(remoteMenu_, WxTr("&Remote"));
  }
  while (remoteMenu_->GetMenuItemCount() > 0) remoteMenu_->Destroy(remoteMenu_->FindItemByPosition(0));
  remoteBoards_.clear();
  std::vector<std::string> names;
  remoteItems_ = RemoteItems(&names);
  for (size_t k = 0; k < remoteItems_.size(); ++k) {
    remoteMenu_->Append(remoteItems_[k].first, Wx(remoteItems_[k].second));
    remoteBoards_[remoteItems_[k].first] = names[k];
  }
}

wxPoint dvrMainWindow::BottomCentre() const {
  // The work area is the display without panels.
  wxRect area = wxDisplay(0u).GetClientArea();
  wxSize size = GetSize();
  // Example: a work area at (0, 0) of 1920 x 1040 and a frame of 400 x 130 give (960 - 200, 1040 -
  // 131) = (760, 909).
  return wxPoint(area.x + area.width / 2 - size.x / 2, area.y + area.height - (size.y + 1));
}

wxString dvrMainWindow::MakeTitle() {
  return WxTr("Vantor DVR") + " - " + Wx(GetRecorderName()) + " - " + Wx(GetCurrentUserName());
}

void dvrMainWindow::MainTick() {
  // Window managers may place a new window themselves when it is mapped: move it back to its
  // place during its first second, until it has been seen there.
  if (placeTicks_ > 0) {
    // placeTicks_ starts at 25, which is one second of 40 ms ticks.
    --placeTicks_;
    // GTK's menu and status bars are taller than the classic ones: once they are laid out, the
    // frame grows until the icon list has the height an icon with its label needs.
    const int listNeeds = 32 + GetCharHeight() + 24;
    const int listHas = list_->GetClientSize().y;
    if (listHas > 0 && listHas < listNeeds) SetClientSize(GetClientSize().x, GetClientSize().y + listNeeds - listHas);
    place_ = BottomCentre();
    if (GetScreenRect().GetPosition() != place_) {
      // The toolkit skips a move to the position it believes the window has.
      Move(place_ + wxPoint(1, 0));
      Move(place_);
    }
    // A height-only resize or the window manager may have changed the width; the outer width
    // recorded at construction is put back.
    if (GetSize().x != width_) SetSize(width_, -1);
  }
  AnswerStopSignal();
  // A "language" line from the console or a script moves the radio mark too.
  if (g_languageId != markedLanguage_) MarkLanguage();
  wxString title = MakeTitle();
  if (title != title_) {
    SetTitle(title);
    title_ = title;
  }
  // Once the stop is asked for, boards are no longer polled (a question of the stop sequence
  // runs the event loop, and a watchdog must not start capture again).
  if (QuitRequested()) return;
  // Client boards added, renamed or removed since: the menu follows them.
  if (RemoteItems(nullptr) != remoteItems_) BuildRemoteMenu();
  // Runs every tick until a quit is requested, then stops together with the board polling above.
  ExecuteCommand("refresh");
  if (g_guiManager) g_guiManager->Tick();
}

void dvrMainWindow::OnTimer(wxTimerEvent&) { MainTick(); }

void dvrMainWindow::OnActivated(wxListEvent& event) {
  long i = event.GetIndex();
  // Only the four icon items map to commands.
  if (i < 0 || i >= 4) return;
  if (!CheckRight(this, kIcons[i].right)) return;
  ExecuteCommand(kIcons[i].line);
}

void dvrMainWindow::OnQuit(wxCommandEvent&) {
  if (CheckRight(this, "c_quit")) ExecuteCommand("quit");
}

void dvrMainWindow::OnLogout(wxCommandEvent&) { ExecuteCommand("logout"); }

void dvrMainWindow::OnLanguage(wxCommandEvent& event) {
  // The low byte of the id is the row: id 259 gives row 3.
  int i = event.GetId() & 0xFF;
  if (i >= kLanguageRowCount) return;
  const dvrLanguageRow& row = LanguageRow(i);
  // Read before the command runs, because the command changes g_languageId.
  const int previous = g_languageId;
  ExecuteCommand("language " + dvr::FormatInt(row.number));
  // The table's own names and phrases are what the catalogue holds.
  std::string newText = Tr(row.name);
  int prevRow = LanguageRowForWx(previous);
  // A previous language without a table row is described by the toolkit's name for it, inside the
  // translated "in %s".
  std::string oldText = prevRow >= 0 ? Tr(LanguageRow(prevRow).phrase)
                                     : FillEach(Tr("in %s"), {wxLocale::GetLanguageName(previous).utf8_string()});
  std::string text = FillEach(Tr("The language has been changed to %s. Some texts will still show %s, until %s is "
                                 "restarted.\nRemember to save settings, if not done automatically."),
                              {newText, oldText, Tr("Vantor DVR")});
  // The message box runs a modal loop during which the frame may be destroyed; the mark is set
  // only if it still exists.
  wxWeakRef<wxWindow> self(this);
  ShowMessageBox(this, std::string(dvr::CutUtf8(text, 1023)), wxOK);
  if (self) MarkLanguage();
}

void dvrMainWindow::MarkLanguage() {
  markedLanguage_ = g_languageId;
  int row = LanguageRowForWx(g_languageId);
  // A language without a row leaves the old radio mark in place.
  if (row >= 0) languageMenu_->Check(kLanguageIdBase + row, true);
}

void dvrMainWindow::OnRemote(wxCommandEvent& event) {
  // The id gives the board name, and the board is then searched by name among the current boards,
  // so a removed board does nothing.
  auto it = remoteBoards_.find(event.GetId());
  if (it == remoteBoards_.end() || !g_registry) return;
  for (const auto& b : g_registry->GetBoards()) {
    if (b->GetName() != it->second || std::string_view(b->GetTypeName()) != "Client") continue;
    // Another recorder's recordings need the right that the Recordings icon asks for.
    const std::string name = it->second;
    wxWeakRef<wxWindow> self(this);
    // CheckRight may run a dialog, so the frame is checked again before the command runs.
    if (!CheckRight(this, kIcons[1].right) || !self) return;
    std::string line = "openwindow viewer " + name;
    ExecuteCommand(dvr::CutUtf8(line, 255));
    return;
  }
}

void dvrMainWindow::OnAbout(wxCommandEvent&) {
  std::string name = Tr("Vantor DVR");
  std::string caption = FillEach(Tr("About %s"), {name});
  std::string text = name + "\n\nCompiled: " + __DATE__ + " " + __TIME__ + "\n";
  // The text and the caption are cut to different byte limits before they are shown.
  ShowMessageBox(this, std::string(dvr::CutUtf8(text, 65534)), wxOK, std::string(dvr::CutUtf8(caption, 4095)));
}

void dvrMainWindow::OnCloseRequest(wxCloseEvent& event) {
  // The close is refused whenever it can be, and the frame only goes through the quit command;
  // without the right it stays open.
  if (event.CanVeto()) event.Veto();
  wxWeakRef<wxWindow> self(this);
  if (!CheckRight(this, "c_quit")) return;
  // The timer stops before "quit" runs, so no tick starts during the stop sequence.
  if (self && timer_) timer_->Stop();
  ExecuteCommand("quit");
}
