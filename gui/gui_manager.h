// The GUI manager: the recorder's top-level windows, the window command words, the questions the
// core asks the person at the screen, and the per-tick fan-out of the main timer. GUI thread only.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/prompt.h"

class wxTopLevelWindow;
class wxWindow;
class dvrBoard;
class dvrCamera;
struct dvrCommandArgs;

// The five window slots.
enum class dvrWindowKind : int { Main, Live, Viewer, Setup, Console, Count };

// A camera window asked for by a window word, created in the live window or the record viewer.
struct dvrCameraWindowRequest {
  std::shared_ptr<dvrCamera> camera;
  bool playback = false;    // shows recorded video
  bool ownsCamera = false;  // the window keeps the camera and lets it go when it closes
  bool moveTo = false;      // move the new window to (x, y) inside its parent, size unchanged
  int x = 0;
  int y = 0;
};

// What the manager needs of a top-level window it keeps in a slot. The live window, the record
// viewer and the settings window implement it beside their frame class; so do the console and the
// main window. Its destructor empties the window's slot (the slot is kept only while it points to
// this window), so a window closed by the user or by the manager leaves no stale slot behind.
// A window closes itself with Destroy(); the manager destroys it later the same way, or at once
// (delete) inside the stop sequence. The record viewer's destructor gives the live window back:
//   if (g_guiManager && g_guiManager->TakeLiveWasOpen()) ExecuteCommand("openwindow live");
// Message boxes and questions go through ShowMessageBox (gui/message_box.h) or the manager's
// prompt, so that a stop can end them.
class dvrManagedWindow {
 public:
  virtual ~dvrManagedWindow();
  // The window's top-level frame.
  virtual wxTopLevelWindow* GetFrame() = 0;
  // Periodic work on each main-timer tick.
  virtual void Tick() {}
  // Camera windows: the live window and the record viewer.
  virtual void CloseAllCameraWindows() {}
  // 1 when the camera window was made, bound to the camera and brought to the front.
  virtual int OpenCameraWindow(const dvrCameraWindowRequest& request) { return 0; }
  // Closes the camera window whose camera's identifier equals id exactly.
  virtual void CloseCameraWindow(const std::string& id) {}
  // Live window only: full-screen enlargement of camera window `number` (on for `seconds`).
  virtual void EnlargeWindow(int number, bool on, int seconds) {}
  // Live window only: the same for the camera on input `input` of the board named `board` (the
  // form in which alarm inputs name a camera).
  virtual void EnlargeBoardInput(const std::string& board, int input, bool on, int seconds) {}
};

// What OpenWindow hands to a factory: for the record viewer the playback source (0 local, 9
// remote over `board`, a network client board that is connected).
struct dvrWindowRequest {
  int source = 0;
  std::shared_ptr<dvrBoard> board;
};

// Creates and shows a window of one kind; null when it could not be made. The program's wiring
// registers the kinds it has (the live window, the record viewer, the settings window), so the
// windows' folders depend on this one and never the reverse. The main window and the console
// have built-in factories, which a registration replaces (tests use fakes).
using dvrWindowFactory = std::function<dvrManagedWindow*(const dvrWindowRequest& request)>;
void RegisterWindowKind(dvrWindowKind kind, dvrWindowFactory factory);
void UnregisterWindowKind(dvrWindowKind kind);
bool IsWindowKindRegistered(dvrWindowKind kind);
const char* WindowKindName(dvrWindowKind kind);  // "main", "live", "viewer", "setup", "console"

// The network client board's part of "openwindow viewer <board>", set by the program's wiring
// when client boards exist. connect runs on a worker thread (never the GUI thread) and blocks at
// most for its own time-out; true when the board is connected afterwards.
struct dvrRemoteViewerSupport {
  std::function<bool(const std::shared_ptr<dvrBoard>& board)> connect;
  // The server's text when it refused the board's last connect; empty otherwise (GUI thread).
  std::function<std::string(const std::shared_ptr<dvrBoard>& board)> refusal;
};

// What a user who asked for a connect is told when it failed: the server's own refusal (wrong
// name or password, blocked, no remote right, versions) when there is one, else the network text.
std::string RemoteConnectFailureText(const std::string& refusal);

class dvrGuiManager : public dvrPrompt {
 public:
  // Slots cleared; the interpreter's GUI poster set; the window words bound (GUI thread);
  // SetPrompt(this); the console buffer emptied and fed by the log; the main window created;
  // "Program started." logged.
  dvrGuiManager();
  // Words unbound first, prompt and poster withdrawn, then "Exiting." and the windows destroyed
  // at once (viewer, main, console, setup, live), the live-was-open flag cleared before.
  ~dvrGuiManager() override;
  dvrGuiManager(const dvrGuiManager&) = delete;
  dvrGuiManager& operator=(const dvrGuiManager&) = delete;

  // The window words (handlers bound into the interpreter).
  int OpenWindow(const dvrCommandArgs& args);
  int CloseWindow(const dvrCommandArgs& args);
  int ReOpenWindow(const dvrCommandArgs& args);
  int EnlargeWindow(const dvrCommandArgs& args);
  int DeEnlargeWindow(const dvrCommandArgs& args);
  int Language(const dvrCommandArgs& args);
  int Help(const dvrCommandArgs& args);

  // Per tick of the main timer: live window, record viewer, settings window, console. Result 1.
  int Tick();

  // dvrPrompt. On the GUI thread these are modal over `parent` (a wxWindow*, or null for the
  // main window). Off the GUI thread nothing opens there: a message is posted to the GUI thread,
  // a question or a login answers 0; both are logged.
  void ShowMessage(void* parent, const std::string& text) override;
  int AskYesNo(void* parent, const std::string& text) override;
  int LoginDialog(void* parent, dvrLoginEntry& entry) override;
  // The message shown later from the event loop (outside the interpreter's lock).
  void PostMessage(const std::string& text);

  // Slots. A window being destroyed (scheduled by Destroy) counts as gone.
  dvrManagedWindow* GetWindow(dvrWindowKind kind) const;
  wxTopLevelWindow* GetFrame(dvrWindowKind kind) const;
  wxWindow* GetMainFrame() const;
  // Called by a managed window's destructor: empties the slot that points to it.
  void Forget(dvrManagedWindow* window);

  // The live-was-open flag (set when "openwindow viewer" closed the live window). The record
  // viewer's destructor takes it (TakeLiveWasOpen clears it) and then opens the live window.
  bool LiveWasOpen() const { return liveWasOpen_; }
  bool TakeLiveWasOpen() {
    bool was = liveWasOpen_;
    liveWasOpen_ = false;
    return was;
  }

  // Starts the system's file explorer on a folder, without waiting; tests replace it.
  void SetLauncher(std::function<bool(const std::string& folder)> launcher) { launcher_ = std::move(launcher); }
  // Replaces the process's locale object with one for a toolkit language (wxLanguage value) and
  // loads the catalogue; set by the program's wiring.
  void SetLocaleInstaller(std::function<bool(int wxLanguage)> installer) { localeInstaller_ = std::move(installer); }
  void SetRemoteViewerSupport(dvrRemoteViewerSupport support) { remote_ = std::move(support); }

  // The gallery folder (made at start-up by the data directory's layout and by the exports).
  static constexpr const char* kGalleryFolder = "Gallery";
  // The layout files' folder (made at start-up like the gallery).
  static constexpr const char* kLayoutsFolder = "Layouts";

 private:
  dvrManagedWindow* Create(dvrWindowKind kind, const dvrWindowRequest& request);
  void Destroy(dvrWindowKind kind, bool now);
  void Raise(dvrWindowKind kind);
  int OpenViewer(const dvrCommandArgs& args);
  // Closes the live window (setting the live-was-open flag) and makes the viewer.
  void MakeViewer(const dvrWindowRequest& request);
  int OpenCamera(const dvrCommandArgs& args);
  int OpenViewerCamera(const dvrCommandArgs& args);
  void FinishRemoteConnect(std::weak_ptr<dvrBoard> board, bool connected);
  void BindWords();
  void UnbindWords();

  dvrManagedWindow* slots_[static_cast<int>(dvrWindowKind::Count)] = {};
  // Each slot's frame, kept apart so that a window half way through its destructor is never
  // asked for it.
  wxTopLevelWindow* frames_[static_cast<int>(dvrWindowKind::Count)] = {};
  // Windows whose destruction the toolkit was asked to do when idle.
  std::vector<wxTopLevelWindow*> retired_;
  bool liveWasOpen_ = false;
  int logListener_ = 0;
  std::function<bool(const std::string&)> launcher_;
  std::function<bool(int)> localeInstaller_;
  dvrRemoteViewerSupport remote_;
  // One connection attempt of a remote viewer at a time, joined at destruction.
  std::thread connectThread_;
  std::atomic<bool> connecting_{false};
  // Tells posted work that the manager has gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The one GUI manager; null without a GUI (window words then log and give 0).
extern dvrGuiManager* g_guiManager;

// The start and stop sequence's hooks.
void CreateGuiManager();
void DestroyGuiManager();

// True on the toolkit's GUI thread.
bool IsGuiThread();
// Hands a task to the GUI thread's event loop, never waiting for it.
void PostToGuiThread(std::function<void()> task);
