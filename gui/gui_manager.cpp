/*
 * Keeps one slot per top-level window kind (main, live, viewer, setup, console), making each
 * window through a registered or built-in factory and destroying it either at once or at the
 * toolkit's next idle pass. It binds the window words into the command interpreter, so
 * "openwindow", "closewindow" and the rest arrive here as handler calls on the GUI thread. It also
 * serves as the core's prompt for messages, yes/no questions and logins. A remote viewer connects
 * on a worker thread, whose result is posted back to the GUI thread and applied only while the
 * alive_ token still exists. Each managed window's destructor calls Forget, and the manager's
 * destructor unbinds the words before any window is deleted.
 */
#include "gui/gui_manager.h"

#include <charconv>
#include <filesystem>
#include <map>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/registry.h"
#include "capture/virtual_camera.h"
#include "core/interpreter.h"
#include "core/system.h"
#include "gui/console_window.h"
#include "gui/language_table.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/modal_guard.h"
#include "platform/log.h"
#include "platform/text.h"
#include "remote/protocol.h"

// The single manager: set by its constructor and cleared by its destructor when it still points
// there, so callers test it for null.
dvrGuiManager* g_guiManager = nullptr;

namespace {

// One slot per dvrWindowKind value before Count; it sizes slots_, frames_ and the name table
// alike.
constexpr int kSlotCount = static_cast<int>(dvrWindowKind::Count);
// Passed to each playback camera that OpenViewerCamera builds, local or remote.
constexpr int kPlaybackFrameRate = 12;

int Index(dvrWindowKind kind) { return static_cast<int>(kind); }

// Built on first use, so a registration works whatever the order of static initialisation; keyed
// by slot index.
std::map<int, dvrWindowFactory>& Factories() {
  static std::map<int, dvrWindowFactory> factories;
  return factories;
}

// Only Main and Console have a fallback; Live, Viewer and Setup exist only once registered,
// otherwise the empty factory makes Create log "not available".
dvrWindowFactory BuiltInFactory(dvrWindowKind kind) {
  switch (kind) {
    case dvrWindowKind::Main:
      return [](const dvrWindowRequest&) -> dvrManagedWindow* { return new dvrMainWindow; };
    case dvrWindowKind::Console:
      return [](const dvrWindowRequest&) -> dvrManagedWindow* { return new dvrConsoleWindow; };
    default:
      return nullptr;
  }
}

// A registered, non-empty factory wins; an erased or empty registration falls back to the built-in
// one, so unregistering Main restores the default main window.
dvrWindowFactory FactoryOf(dvrWindowKind kind) {
  auto& f = Factories();
  auto it = f.find(Index(kind));
  if (it != f.end() && it->second) return it->second;
  return BuiltInFactory(kind);
}

wxString Wx(const std::string& utf8) { return wxString::FromUTF8(utf8); }
wxString WxTr(const char* text) { return Wx(Tr(text)); }

// Type names compare without case, so "client" counts too; a null board is never a client.
bool IsClientBoard(const dvrBoard* board) {
  return board && dvr::EqualsNoCase(const_cast<dvrBoard*>(board)->GetTypeName(), "Client");
}

// A whole decimal number (optional sign), nothing else.
std::optional<int> ParseWholeInt(std::string_view text) {
  int value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes '-' but not '+', so one leading '+' is skipped here: "+12" gives 12.
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // Refuses overflow, trailing text ("12a" stops at 'a') and an empty or bare "+" input.
  if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
  return value;
}

// Help topics name a file in a help folder: letters, digits, '_' and '-' only.
bool IsHelpTopic(std::string_view topic) {
  // An empty topic would make the page name just ".html".
  if (topic.empty()) return false;
  for (char c : topic) {
    // ASCII ranges only, so a topic never holds a dot, a slash or a backslash.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Tries the language set by the Language word, then the system language, then the installed
// locale's name; empty when none has one. Help uses it as a folder name.
std::string CurrentCanonicalName() {
  if (g_languageId != 0) {
    wxString name = wxLocale::GetLanguageCanonicalName(g_languageId);
    if (!name.empty()) return name.utf8_string();
  }
  // The locale object is the start-up language's; a later change to the default replaces only
  // the catalogues.
  wxString system = wxLocale::GetLanguageCanonicalName(wxLocale::GetSystemLanguage());
  if (!system.empty()) return system.utf8_string();
  if (wxLocale* l = wxGetLocale()) return l->GetCanonicalName().utf8_string();
  return {};
}

// The folder is made absolute against the current directory; if that fails it is passed as given.
// False when no program opens it.
bool DefaultLauncher(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(folder, ec);
  return wxLaunchDefaultApplication(Wx(ec ? folder : p.string()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registration and threads

void RegisterWindowKind(dvrWindowKind kind, dvrWindowFactory factory) { Factories()[Index(kind)] = std::move(factory); }
void UnregisterWindowKind(dvrWindowKind kind) { Factories().erase(Index(kind)); }
// True for either a registered or a built-in factory, so Main and Console always count as
// registered.
bool IsWindowKindRegistered(dvrWindowKind kind) { return static_cast<bool>(FactoryOf(kind)); }

const char* WindowKindName(dvrWindowKind kind) {
  // Order follows dvrWindowKind's enumerators; any other value gives "".
  static const char* const kNames[kSlotCount] = {"main", "live", "viewer", "setup", "console"};
  int i = Index(kind);
  return (i >= 0 && i < kSlotCount) ? kNames[i] : "";
}

bool IsGuiThread() { return wxThread::IsMain(); }

void PostToGuiThread(std::function<void()> task) {
  // With no application object the task is dropped; CallAfter queues it for the event loop, so the
  // caller never waits.
  if (wxTheApp) wxTheApp->CallAfter([task = std::move(task)]() { task(); });
}

dvrManagedWindow::~dvrManagedWindow() {
  // Lets the manager empty the slot before the object is gone, so GetWindow never hands out a dead
  // window.
  if (g_guiManager) g_guiManager->Forget(this);
}

void CreateGuiManager() {
  // A second call keeps the existing manager; the constructor itself sets the global.
  if (!g_guiManager) g_guiManager = new dvrGuiManager;
}

void DestroyGuiManager() {
  // The destructor clears g_guiManager, so the local copy is what gets deleted.
  dvrGuiManager* m = g_guiManager;
  if (!m) return;
  delete m;
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction

dvrGuiManager::dvrGuiManager() {
  wxASSERT(IsGuiThread());
  // Default launcher for the gallery folder; SetLauncher replaces it.
  launcher_ = DefaultLauncher;
  // Set before the main window is made below, so the global already points here while it is
  // constructed.
  g_guiManager = this;
  // One gallery folder for the explorer and the exports alike, and the layout files' folder.
  for (const char* folder : {kGalleryFolder, kLayoutsFolder}) {
    std::error_code ec;
    // An existing folder is left as it is; failures come back through ec and are logged, not
    // thrown.
    std::filesystem::create_directory(folder, ec);
    if (ec) dvr::Logf(Tr("%s folder cannot be made: %s").c_str(), folder, ec.message().c_str());
  }
  // Emptied first, then fed each log line with a newline, so the console holds everything logged
  // from here on, "Program started." included.
  ConsoleBuffer().Clear();
  logListener_ = dvr::AddLogListener([](const std::string& line) {
    std::string text = line;
    text.push_back('\n');
    ConsoleBuffer().Append(text);
  });
  // Lets the interpreter hand work to the GUI thread and ask which thread it runs on.
  if (g_interpreter) g_interpreter->SetGuiPoster(PostToGuiThread, IsGuiThread);
  BindWords();
  SetPrompt(this);
  // Made after the words and prompt are in place, so the main window can issue window words at
  // once.
  Create(dvrWindowKind::Main, {});
  dvr::Logf("%s", Tr("Program started.").c_str());
}

dvrGuiManager::~dvrGuiManager() {
  wxASSERT(IsGuiThread());
  // Nothing may reach the windows once their destruction starts: cameras deleted later issue
  // "closewindow", and the viewer's destructor would reopen the live window.
  UnbindWords();
  // The cameras the stop sequence deletes next ask for their windows to close: there are none
  // left, and that is no fault worth a log line.
  if (g_interpreter) g_interpreter->Bind(dvrWord::CloseWindow, [](const dvrCommandArgs&) { return 1; });
  // Withdrawn before any window goes, so a question raised during the stop no longer comes here.
  SetPrompt(nullptr);
  if (g_interpreter) g_interpreter->SetGuiPoster(nullptr, nullptr);
  // Releasing the only owner expires every weak copy, so a connect result or posted message that
  // runs later does nothing.
  alive_.reset();
  // Waits for a running connect to end; the join also finishes the thread's write to connecting_
  // before that member is destroyed.
  if (connectThread_.joinable()) connectThread_.join();
  dvr::Logf("Exiting.");
  // Cleared before the viewer is deleted below, so its destructor does not reopen the live window.
  // Frames still waiting for idle deletion are then deleted at once.
  liveWasOpen_ = false;
  // The process ends right after the stop sequence, so a deferred destruction would never run.
  for (wxTopLevelWindow* w : retired_)
    if (wxTheApp && wxTheApp->IsScheduledForDestruction(w)) delete w;
  // Emptied after those deletes, so no entry outlives its frame.
  retired_.clear();
  // The viewer goes first; each Destroy deletes its frame at once unless the frame still owns a
  // dialog.
  for (dvrWindowKind k : {dvrWindowKind::Viewer, dvrWindowKind::Main, dvrWindowKind::Console, dvrWindowKind::Setup,
                          dvrWindowKind::Live})
    Destroy(k, true);
  // Cleared whether or not Destroy deleted the frame; a frame kept for its dialogs stays alive but
  // untracked.
  for (int i = 0; i < kSlotCount; ++i) {
    slots_[i] = nullptr;
    frames_[i] = nullptr;
  }
  // Removed last, so lines logged while the windows are torn down still reach the console buffer.
  dvr::RemoveLogListener(logListener_);
  // A manager that is not the global one leaves the global alone.
  if (g_guiManager == this) g_guiManager = nullptr;
}

// Each handler captures this, so UnbindWords must run before the manager goes; with no interpreter
// nothing is bound.
void dvrGuiManager::BindWords() {
  dvrCommandInterpreter* in = g_interpreter;
  if (!in) return;
  in->Bind(dvrWord::OpenWindow, [this](const dvrCommandArgs& a) { return OpenWindow(a); }, true);
  in->Bind(dvrWord::CloseWindow, [this](const dvrCommandArgs& a) { return CloseWindow(a); }, true);
  in->Bind(dvrWord::ReOpenWindow, [this](const dvrCommandArgs& a) { return ReOpenWindow(a); }, true);
  in->Bind(dvrWord::EnlargeWindow, [this](const dvrCommandArgs& a) { return EnlargeWindow(a); }, true);
  in->Bind(dvrWord::DeEnlargeWindow, [this](const dvrCommandArgs& a) { return DeEnlargeWindow(a); }, true);
  in->Bind(dvrWord::Language, [this](const dvrCommandArgs& a) { return Language(a); }, true);
  in->Bind(dvrWord::Help, [this](const dvrCommandArgs& a) { return Help(a); }, true);
}

void dvrGuiManager::UnbindWords() {
  dvrCommandInterpreter* in = g_interpreter;
  if (!in) return;
  // The same seven words BindWords binds; a word added there must be added here.
  for (dvrWord w : {dvrWord::OpenWindow, dvrWord::CloseWindow, dvrWord::ReOpenWindow, dvrWord::EnlargeWindow,
                    dvrWord::DeEnlargeWindow, dvrWord::Language, dvrWord::Help})
    in->Unbind(w);
}

// ---------------------------------------------------------------------------------------------
// Slots

dvrManagedWindow* dvrGuiManager::GetWindow(dvrWindowKind kind) const {
  int i = Index(kind);
  // Count or any cast value outside the slots gives null.
  if (i < 0 || i >= kSlotCount) return nullptr;
  dvrManagedWindow* w = slots_[i];
  if (!w) return nullptr;
  // A window that closed itself with Destroy() keeps its slot until its destructor runs at idle
  // time; it counts as gone from the moment it is scheduled.
  if (wxTheApp && wxTheApp->IsScheduledForDestruction(frames_[i])) return nullptr;
  return w;
}

wxTopLevelWindow* dvrGuiManager::GetFrame(dvrWindowKind kind) const {
  // Goes through GetWindow, so the same scheduled-for-destruction rule applies.
  return GetWindow(kind) ? frames_[Index(kind)] : nullptr;
}

wxWindow* dvrGuiManager::GetMainFrame() const { return GetFrame(dvrWindowKind::Main); }

void dvrGuiManager::Forget(dvrManagedWindow* window) {
  // Scans every slot, so a window kept under two kinds leaves neither behind; the frame is cleared
  // too, as the window is half destroyed.
  for (int i = 0; i < kSlotCount; ++i)
    if (slots_[i] == window) {
      slots_[i] = nullptr;
      frames_[i] = nullptr;
    }
}

dvrManagedWindow* dvrGuiManager::Create(dvrWindowKind kind, const dvrWindowRequest& request) {
  dvrWindowFactory factory = FactoryOf(kind);
  if (!factory) {
    dvr::Logf(Tr("%s window: not available.").c_str(), WindowKindName(kind));
    return nullptr;
  }
  dvrManagedWindow* w = factory(request);
  if (!w) {
    dvr::Logf(Tr("%s window: could not be made.").c_str(), WindowKindName(kind));
    return nullptr;
  }
  // The new window takes the slot without destroying the old one; callers check GetWindow or call
  // Destroy first.
  slots_[Index(kind)] = w;
  // The frame is asked for once, while the window is whole, and kept for GetFrame and Destroy.
  frames_[Index(kind)] = w->GetFrame();
  return w;
}

void dvrGuiManager::Destroy(dvrWindowKind kind, bool now) {
  // Slots are emptied before anything is deleted, so Forget from the window's destructor finds
  // nothing, and an empty slot just returns.
  dvrManagedWindow* w = slots_[Index(kind)];
  wxTopLevelWindow* frame = frames_[Index(kind)];
  slots_[Index(kind)] = nullptr;
  frames_[Index(kind)] = nullptr;
  if (!w || !frame) return;
  // With now set, the frame is deleted at once unless a dialog it owns is still open.
  if (now) {
    // A dialog of the frame has its caller below on the stack (the stop ran inside its loop): the
    // frame is left to the end of the process rather than deleted with the dialog under it.
    if (!HasOwnedDialogs(frame)) delete frame;
    return;
  }
  // The request may come from inside one of the window's own handlers: the toolkit deletes it
  // when idle. Kept in mind so that a stop before then still runs its destructor.
  std::erase_if(retired_, [](wxTopLevelWindow* w) { return !wxTheApp || !wxTheApp->IsScheduledForDestruction(w); });
  // Deletion waits for idle time, so a handler of this frame still on the stack returns into a
  // live object.
  frame->Destroy();
  // Kept so that a stop coming before the idle pass can still delete it.
  retired_.push_back(frame);
}

void dvrGuiManager::Raise(dvrWindowKind kind) {
  wxTopLevelWindow* f = GetFrame(kind);
  if (!f) return;
  // A minimised frame is restored first, then brought to the front and given focus.
  if (f->IsIconized()) f->Iconize(false);
  f->Raise();
  f->SetFocus();
}

// ---------------------------------------------------------------------------------------------
// Window words

int dvrGuiManager::OpenWindow(const dvrCommandArgs& args) {
  wxASSERT(IsGuiThread());
  // P(0) names the window; every comparison below ignores case.
  const char* kind = args.P(0);
  // An open window is raised rather than doubled; the result is 0 only when Create fails.
  auto openOrRaise = [this](dvrWindowKind k) {
    if (GetWindow(k)) {
      Raise(k);
      return 1;
    }
    return Create(k, {}) ? 1 : 0;
  };
  if (dvr::EqualsNoCase(kind, "setup")) return openOrRaise(dvrWindowKind::Setup);
  if (dvr::EqualsNoCase(kind, "console")) return openOrRaise(dvrWindowKind::Console);
  if (dvr::EqualsNoCase(kind, "gallery")) {
    // Returns 1 either way; without a launcher, or when it fails, the text is logged and shown.
    if (!launcher_ || !launcher_(kGalleryFolder)) {
      // Without a program for folders (no desktop) a double click would otherwise do nothing.
      std::error_code ec;
      const std::filesystem::path where = std::filesystem::absolute(kGalleryFolder, ec);
      // snprintf truncates a longer message to 1023 characters.
      char text[1024];
      snprintf(text, sizeof text, Tr("The gallery folder %s could not be opened: no program here opens folders.").c_str(),
               (ec ? std::string(kGalleryFolder) : where.string()).c_str());
      dvr::Logf("%s", text);
      ShowMessage(nullptr, text);
    }
    return 1;
  }
  if (dvr::EqualsNoCase(kind, "live")) return openOrRaise(dvrWindowKind::Live);
  if (dvr::EqualsNoCase(kind, "viewer")) return OpenViewer(args);
  if (dvr::EqualsNoCase(kind, "camera")) return OpenCamera(args);
  if (dvr::EqualsNoCase(kind, "viewercamera")) return OpenViewerCamera(args);
  // An unknown kind is logged but still gives 1.
  dvr::Logf(Tr("%s: there is no window \"%s\" (setup, console, gallery, live, viewer, camera, viewercamera).").c_str(),
            dvr::EscapeControl(args.command).c_str(), dvr::EscapeControl(kind).c_str());
  return 1;
}

int dvrGuiManager::OpenViewer(const dvrCommandArgs& args) {
  // Checks first: the live window closes only when a viewer is really made.
  if (GetWindow(dvrWindowKind::Viewer)) {
    PostMessage(Tr("A record viewer is already open. Please close it before opening another one."));
    return 1;
  }
  if (!IsWindowKindRegistered(dvrWindowKind::Viewer)) {
    dvr::Logf(Tr("%s window: not available.").c_str(), WindowKindName(dvrWindowKind::Viewer));
    return 0;
  }
  // With a board argument the viewer plays from that board over the network once it connects.
  if (args.count >= 2) {
    std::shared_ptr<dvrBoard> board = g_registry ? g_registry->FindBoard(args.P(1)) : nullptr;
    // A name that finds no board, or a board that is not a client, gives 1 with nothing done.
    if (!IsClientBoard(board.get())) return 1;
    if (!remote_.connect) {
      dvr::Logf(Tr("Remote viewer: not available.").c_str());
      return 0;
    }
    // exchange sets the flag and returns the old value, so of two calls only the first proceeds;
    // the worker clears it when done.
    if (connecting_.exchange(true)) {
      dvr::Logf(Tr("Remote viewer: a connection is already being made.").c_str());
      return 0;
    }
    // The finished previous thread is joined before reassignment, since assigning over a joinable
    // std::thread terminates the program.
    if (connectThread_.joinable()) connectThread_.join();
    std::weak_ptr<bool> alive = alive_;
    auto connect = remote_.connect;
    // connect is copied, so SetRemoteViewerSupport cannot change a running attempt; the shared
    // board stays alive during the connect.
    connectThread_ = std::thread([this, alive, connect, board]() {
      bool ok = connect(board);
      // Only a weak board reaches the GUI thread, so a board removed meanwhile shows as a failure.
      std::weak_ptr<dvrBoard> weak = board;
      PostToGuiThread([this, alive, weak, ok]() {
        if (alive.expired()) return;
        FinishRemoteConnect(weak, ok);
      });
      // Cleared after posting, so a new attempt may start while the result still waits in the
      // event loop.
      connecting_ = false;
    });
    return 1;
  }
  dvrWindowRequest request;
  // No board argument: a local viewer (source 0).
  request.source = 0;
  MakeViewer(request);
  return 1;
}

void dvrGuiManager::MakeViewer(const dvrWindowRequest& request) {
  bool liveOpen = GetWindow(dvrWindowKind::Live) != nullptr;
  // Set whether or not the live window was open, replacing any stale value; if Create fails,
  // TakeLiveWasOpen gives the live window back.
  liveWasOpen_ = liveOpen;
  if (liveOpen) Destroy(dvrWindowKind::Live, false);
  // A viewer that could not be made gives the live window back.
  if (!Create(dvrWindowKind::Viewer, request) && TakeLiveWasOpen()) Create(dvrWindowKind::Live, {});
}

// An empty refusal means a network failure; otherwise a translated heading line, then the server's
// text as the protocol translates it.
std::string RemoteConnectFailureText(const std::string& refusal) {
  if (refusal.empty()) return Tr("Connection to remote server failed!\nPlease check network connections and try again.");
  return Tr("The remote recorder refused the login:") + "\n" + dvrProtocol::TranslatedRefusal(refusal);
}

void dvrGuiManager::FinishRemoteConnect(std::weak_ptr<dvrBoard> weak, bool connected) {
  // The connect's end is applied first (its cameras built, or its refusal kept): a viewer made
  // before would find no camera to play.
  if (!QuitRequested()) ExecuteCommand("refresh");
  // Locked after the refresh; a board removed meanwhile gives null and the failure text.
  std::shared_ptr<dvrBoard> board = weak.lock();
  if (!board || !connected) {
    // The refusal is asked for only when the board still exists and a refusal function is set.
    ShowMessage(nullptr, RemoteConnectFailureText(board && remote_.refusal ? remote_.refusal(board) : std::string()));
    return;
  }
  // A viewer opened while the connect ran wins; the new one is refused.
  if (GetWindow(dvrWindowKind::Viewer)) {
    ShowMessage(nullptr, Tr("A record viewer is already open. Please close it before opening another one."));
    return;
  }
  dvrWindowRequest request;
  // Source 9 with the connected board: a remote viewer.
  request.source = 9;
  request.board = board;
  MakeViewer(request);
}

int dvrGuiManager::OpenCamera(const dvrCommandArgs& args) {
  dvrManagedWindow* live = GetWindow(dvrWindowKind::Live);
  // P(1) must name a camera or "*".
  if (args.count < 2) {
    dvr::Logf(Tr("%s: name the camera (an identifier, or * for every camera).").c_str(),
              dvr::EscapeControl(args.command).c_str());
    return 0;
  }
  if (!live) {
    dvr::Logf(Tr("%s: camera windows open in the live view, which is not open.").c_str(),
              dvr::EscapeControl(args.command).c_str());
    return 0;
  }
  // "*" closes every camera window, then reissues "Openwindow camera <id>" for each registry
  // camera, so each takes the single-camera path below. The result is 1 whatever those give.
  if (std::string_view(args.P(1)) == "*") {
    live->CloseAllCameraWindows();
    if (g_registry)
      for (const auto& cam : g_registry->GetCameras()) ExecuteCommand("Openwindow camera " + cam->GetId());
    return 1;
  }
  std::shared_ptr<dvrCamera> cam = g_registry ? g_registry->FindCamera(args.P(1)) : nullptr;
  if (!cam) return NamesNothing(args, dvrNamed::Camera, args.P(1));
  dvrCameraWindowRequest request;
  request.camera = cam;
  // The live window's result: 1 when the camera window was made.
  return live->OpenCameraWindow(request);
}

int dvrGuiManager::OpenViewerCamera(const dvrCommandArgs& args) {
  dvrManagedWindow* viewer = GetWindow(dvrWindowKind::Viewer);
  // Without a viewer or a camera argument this returns 0 without a log line.
  if (args.count < 2 || !viewer) return 0;
  // A last argument "r" marks remote: "openwindow viewercamera * box1 r" has P(1) "*", P(2) "box1"
  // and count 4, so only box1's cameras reopen, each as "Openwindow viewercamera <id> box1 r".
  const bool remote = std::string_view(args.P(args.count - 1)) == "r";
  const std::string boardName = args.P(2);
  if (std::string_view(args.P(1)) == "*") {
    viewer->CloseAllCameraWindows();
    if (!g_registry) return 1;
    std::shared_ptr<dvrBoard> board = remote ? g_registry->FindBoard(boardName) : nullptr;
    for (const auto& cam : g_registry->GetCameras()) {
      if (remote && args.count > 2 && cam->GetBoard() != board.get()) continue;
      if (remote)
        ExecuteCommand("Openwindow viewercamera " + cam->GetId() + " " + boardName + " r");
      else
        ExecuteCommand("Openwindow viewercamera " + cam->GetId());
    }
    return 1;
  }
  // The found camera supplies only its identifier and "name" setting; playback runs on a new
  // camera.
  std::shared_ptr<dvrCamera> found = g_registry ? g_registry->FindCamera(args.P(1)) : nullptr;
  if (!found) return 0;
  std::shared_ptr<dvrCamera> cam;
  if (remote) {
    std::shared_ptr<dvrBoard> board = g_registry->FindBoard(boardName);
    if (!IsClientBoard(board.get())) return 0;
    // Remote playback needs a client board; any other name gives 0.
    cam = std::make_shared<dvrRemotePlaybackCamera>(board, kPlaybackFrameRate);
  } else {
    // Local playback runs on the template board; without one the result is 0.
    std::shared_ptr<dvrBoard> board = GetTemplateBoard();
    if (!board) return 0;
    cam = std::make_shared<dvrVirtualCamera>(board, kPlaybackFrameRate);
  }
  // The same identifier lets "closewindow camera <id>" find this window.
  cam->SetId(found->GetId());
  cam->Setup();
  cam->GetSettings()->SendStringByKey("name", found->GetSettings()->GetString("name"));
  dvrCameraWindowRequest request;
  request.camera = cam;
  request.playback = true;
  // The window keeps the new camera and lets it go when it closes.
  request.ownsCamera = true;
  if (!remote) {
    // Only local windows are placed, at (50, 800) inside the viewer.
    request.moveTo = true;
    request.x = 50;
    request.y = 800;
  }
  return viewer->OpenCameraWindow(request);
}

int dvrGuiManager::CloseWindow(const dvrCommandArgs& args) {
  wxASSERT(IsGuiThread());
  dvrManagedWindow* live = GetWindow(dvrWindowKind::Live);
  // A camera's end closes its window by this word whether or not one is open: that stays quiet.
  if (dvr::EqualsNoCase(args.P(0), "camera")) {
    if (live) live->CloseCameraWindow(args.P(1));
    return 1;
  }
  // Any other kind is logged and still gives 1.
  dvr::Logf(Tr("%s: only camera windows close by this word (closewindow camera <identifier>); a window closes by its "
               "close box.").c_str(),
            dvr::EscapeControl(args.command).c_str());
  return 1;
}

int dvrGuiManager::ReOpenWindow(const dvrCommandArgs& args) {
  wxASSERT(IsGuiThread());
  // Only "*" is accepted; anything else gives 0.
  if (std::string_view(args.P(0)) != "*") {
    dvr::Logf(Tr("%s: only \"*\" (every window) is reopened.").c_str(), dvr::EscapeControl(args.command).c_str());
    return 0;
  }
  // The viewer's destructor must not bring back a live window beside the new one.
  liveWasOpen_ = false;
  // Each open window among live, viewer, main and setup is destroyed at idle and remade at once;
  // the console is left as it is.
  for (dvrWindowKind k : {dvrWindowKind::Live, dvrWindowKind::Viewer, dvrWindowKind::Main, dvrWindowKind::Setup}) {
    if (!GetWindow(k)) continue;
    Destroy(k, false);
    Create(k, {});
  }
  return 1;
}

int dvrGuiManager::EnlargeWindow(const dvrCommandArgs& args) {
  wxASSERT(IsGuiThread());
  dvrManagedWindow* live = GetWindow(dvrWindowKind::Live);
  // No live window: 1, quietly.
  if (!live) return 1;
  // "enlargewindow 3 10" enlarges camera window 3 for 10 seconds; "enlargewindow 2 10 box1"
  // enlarges the camera on input 2 of board box1.
  auto number = ParseWholeInt(args.P(0));
  auto seconds = ParseWholeInt(args.P(1));
  if (!number || !seconds) {
    dvr::Logf(Tr("EnlargeWindow: window number and seconds must be numbers.").c_str());
    return 0;
  }
  if (args.count >= 3)
    live->EnlargeBoardInput(args.P(2), *number, true, *seconds);
  else
    live->EnlargeWindow(*number, true, *seconds);
  return 1;
}

int dvrGuiManager::DeEnlargeWindow(const dvrCommandArgs& args) {
  wxASSERT(IsGuiThread());
  dvrManagedWindow* live = GetWindow(dvrWindowKind::Live);
  if (!live) return 1;
  auto number = ParseWholeInt(args.P(0));
  if (!number) {
    dvr::Logf(Tr("DeEnlargeWindow: the window number must be a number.").c_str());
    return 0;
  }
  // Turning off passes a fixed 5 seconds.
  if (args.count >= 2)
    live->EnlargeBoardInput(args.P(1), *number, false, 5);
  else
    live->EnlargeWindow(*number, false, 5);
  return 1;
}

int dvrGuiManager::Language(const dvrCommandArgs& args) {
  wxASSERT(IsGuiThread());
  auto number = ParseWholeInt(args.P(0));
  // A known number maps to a toolkit language; any other number, or text, gives nullopt.
  std::optional<int> wxLanguage = number ? WxLanguageForNumber(*number) : std::nullopt;
  if (!wxLanguage) {
    dvr::Logf(Tr("Language %s: not a known language number.").c_str(), dvr::EscapeControl(args.P(0)).c_str());
    return 0;
  }
  // g_languageId changes only after a successful install, so a failure leaves Help on the previous
  // language's folder.
  if (!localeInstaller_ || !localeInstaller_(*wxLanguage)) {
    dvr::Logf(Tr("Language %d could not be installed.").c_str(), *number);
    return 0;
  }
  g_languageId = *wxLanguage;
  return 1;
}

int dvrGuiManager::Help(const dvrCommandArgs& args) {
  wxASSERT(IsGuiThread());
  std::string topic = args.P(0);
  if (!IsHelpTopic(topic)) {
    dvr::Logf(Tr("Help: topic refused (only letters, digits, '_' and '-'): %s").c_str(),
              dvr::EscapeControl(topic).c_str());
    return 0;
  }
  // For topic "setup" with language "en_US" this is "help/en_US/setup.html"; en_GB is the
  // fallback.
  std::string page = "help/" + CurrentCanonicalName() + "/" + topic + ".html";
  dvr::Logf("%s", page.c_str());
  if (!FileExists(page)) {
    page = "help/en_GB/" + topic + ".html";
    if (!FileExists(page)) {
      dvr::Logf(Tr("Help: no page %s.html in help/%s or help/en_GB.").c_str(), topic.c_str(),
                CurrentCanonicalName().c_str());
      return 0;
    }
  }
  // Each call opens a new help frame with no parent, kept in no slot.
  auto* frame = new wxFrame(nullptr, wxID_ANY, WxTr("Help"), wxDefaultPosition, wxSize(400, 600));
  auto* html = new wxHtmlWindow(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO);
  html->LoadPage(Wx(page));
  frame->Show();
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Tick

int dvrGuiManager::Tick() {
  wxASSERT(IsGuiThread());
  // While the system is busy (the stop sequence, a day being loaded) the views do nothing.
  const bool busy = g_systemBusy.load() != 0;
  // The console and the setup window tick even while busy.
  for (dvrWindowKind k : {dvrWindowKind::Live, dvrWindowKind::Viewer, dvrWindowKind::Setup, dvrWindowKind::Console}) {
    if (busy && (k == dvrWindowKind::Live || k == dvrWindowKind::Viewer)) continue;
    if (dvrManagedWindow* w = GetWindow(k)) w->Tick();
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Prompts

namespace {
// A null parent falls back to the main frame, itself null when no main window is open.
wxWindow* ParentOr(void* parent, wxWindow* fallback) { return parent ? static_cast<wxWindow*>(parent) : fallback; }
}  // namespace

void dvrGuiManager::PostMessage(const std::string& text) {
  // The weak token lets the posted box be skipped once the manager is gone.
  std::weak_ptr<bool> alive = alive_;
  PostToGuiThread([this, alive, text]() {
    if (!alive.expired()) ShowMessage(nullptr, text);
  });
}

void dvrGuiManager::ShowMessage(void* parent, const std::string& text) {
  // Off the GUI thread the box is posted instead of shown.
  if (!IsGuiThread()) {
    PostMessage(text);
    return;
  }
  ShowMessageBox(ParentOr(parent, GetMainFrame()), text, wxOK);
}

int dvrGuiManager::AskYesNo(void* parent, const std::string& text) {
  if (!IsGuiThread()) {
    dvr::Logf(Tr("A question was asked off the GUI thread and answered No: %s").c_str(),
              dvr::EscapeControl(text).c_str());
    return 0;
  }
  // 1 only for Yes; No or closing the box gives 0.
  return ShowMessageBox(ParentOr(parent, GetMainFrame()), text, wxYES_NO) == wxID_YES ? 1 : 0;
}

int dvrGuiManager::LoginDialog(void* parent, dvrLoginEntry& entry) {
  if (!IsGuiThread()) {
    dvr::Logf(Tr("A login was asked off the GUI thread and refused.").c_str());
    return 0;
  }
  wxWindow* p = ParentOr(parent, GetMainFrame());
  wxString name;
  {
    // The name is asked first; Cancel leaves it empty.
    wxTextEntryDialog dlg(p, WxTr("User name"), WxTr("Login"), wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    UseOwnButtonLabels(&dlg);
    if (dlg.ShowModal() == wxID_OK) name = dlg.GetValue();
  }
  // The password is asked in every case, as the user expects a second question.
  wxString pass;
  {
    wxPasswordEntryDialog dlg(p, WxTr("Password"), WxTr("Login"), wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    UseOwnButtonLabels(&dlg);
    if (dlg.ShowModal() == wxID_OK) pass = dlg.GetValue();
    // The control's copy of the password is emptied before the dialog goes.
    dlg.SetValue(wxEmptyString);
  }
  int result = 0;
  // Both answers must be non-empty; a Cancel on either gives 0 and entry is left unfilled.
  if (!name.empty() && !pass.empty()) {
    std::string n = name.utf8_string();
    std::string pw = pass.utf8_string();
    entry.Fill(n, pw);
    // The UTF-8 copy of the password is wiped once entry holds it.
    WipeSecret(pw);
    result = 1;
  }
  // Overwritten with zeros before clearing, so no plain copy stays in the string's buffer.
  pass.assign(pass.length(), wxT('\0'));
  pass.clear();
  return result;
}
