#include "core/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <shared_mutex>
#include <sstream>
#include <vector>

#include <wx/intl.h>
#include <wx/translation.h>

#include "core/global_settings.h"
#include "core/interpreter.h"
#include "core/setting_table.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"

std::atomic<int> g_systemBusy{0};
int g_languageId = 0;

namespace {
std::atomic<bool> g_quitRequested{false};
std::atomic<bool> g_shutdownDone{false};
std::atomic<bool> g_stopBySignal{false};
// Capture, client and server threads translate too: a language change replaces the catalogues
// only while none of them reads.
std::shared_mutex g_translationsLock;

template <typename T>
void DestroyGlobal(T*& ptr) {
  T* p = ptr;
  ptr = nullptr;
  delete p;
}

void Call(const std::function<void()>& hook) {
  if (hook) hook();
}
}  // namespace

dvrSubsystemHooks& SubsystemHooks() {
  static dvrSubsystemHooks hooks;
  return hooks;
}

std::string Tr(const char* text) {
  if (!text || !*text) return text ? text : "";
  std::shared_lock<std::shared_mutex> lock(g_translationsLock);
  wxTranslations* t = wxTranslations::Get();
  if (!t) return text;
  const wxString* found = t->GetTranslatedString(wxString::FromUTF8(text), "vantor");
  if (!found) return text;
  // The catalogue's string is shared by every thread that translates, and its conversion fills a
  // buffer inside it: this thread converts a copy of its characters of its own.
  const wxString copy(found->wc_str(), found->length());
  lock.unlock();
  return copy.utf8_string();
}

void ReplaceTranslations(const std::function<void()>& change) {
  std::unique_lock<std::shared_mutex> lock(g_translationsLock);
  change();
}

void SystemStart() {
  auto& h = SubsystemHooks();
  g_quitRequested = false;
  g_shutdownDone = false;
  dvrBusyHold busy;
  // Console buffer: emptied by the console's own hook when it exists (created with the GUI).
  g_interpreter = new dvrCommandInterpreter;
  g_interpreter->Bind(dvrWord::Quit, Quit);
  g_interpreter->Bind(dvrWord::Set, [](const dvrCommandArgs& a) { return RouteSetLine(a, dvrSetRouter{}); });
  g_interpreter->Bind(dvrWord::Refresh, [](const dvrCommandArgs&) { return 1; });
  Call(h.createRegistry);
  g_globalSettings = new dvrSettingTable;
  Call(h.createTemplateBoard);
  Call(h.createSerialPorts);
  RegisterGlobalSettings(*g_globalSettings);
  Call(h.createStore);
  Call(h.initColourTables);
  // The start-up script runs before the windows exist: the lines in it that open a window wait
  // for them, in their order, after the start mode's own window (a word already handled stays
  // with its handler).
  std::vector<dvrCommandArgs> windowLines;
  std::vector<dvrWord> deferred;
  if (h.createGuiManager)
    for (dvrWord w : {dvrWord::OpenWindow, dvrWord::EnlargeWindow, dvrWord::Help}) {
      if (g_interpreter->IsBound(w)) continue;
      deferred.push_back(w);
      g_interpreter->Bind(w, [&windowLines](const dvrCommandArgs& a) {
        windowLines.push_back(a);
        return 1;
      });
    }
  ExecuteCommand("run autoexec");
  for (dvrWord w : deferred)
    if (g_interpreter) g_interpreter->Unbind(w);
  Call(h.createGuiManager);
  if (g_globalSettings) {
    int mode = g_globalSettings->GetInt("startmode");
    if (mode == 0)
      ExecuteCommand("openwindow live");
    else if (mode == 2)
      ExecuteCommand("openwindow setup");
  }
  for (const dvrCommandArgs& a : windowLines)
    if (g_interpreter) g_interpreter->Dispatch(a);
}

void SystemShutdown() {
  if (g_shutdownDone.exchange(true)) return;
  auto& h = SubsystemHooks();
  dvrBusyHold busy;
  ExecuteCommand("stop");
  int saveMode = g_globalSettings ? g_globalSettings->GetInt("savemode") : 0;
  if (saveMode == 2) {
    ExecuteCommand("savesettings settings.vtd");
  } else if (saveMode == 1) {
    // Nobody answers a question at a signal's stop, and a service manager ends a process that
    // waits: what was not saved on purpose stays unsaved, as a "No" would leave it.
    if (g_stopBySignal)
      dvr::Logf(Tr("Settings not saved: the stop came by a signal, with nobody to ask.").c_str());
    else if (h.askYesNo && h.askYesNo(Tr("Save settings?")))
      ExecuteCommand("savesettings settings.vtd");
  }
  Call(h.destroyGuiManager);
  Call(h.destroyRegistry);
  Call(h.destroyStore);
  DestroyGlobal(g_interpreter);
  Call(h.destroyTemplateBoard);
  DestroyGlobal(g_globalSettings);
  dvr::Logf(Tr("Recorder stopped.").c_str());
}

void SystemStop() {
  // Busy until the process ends: no window tick runs after the stop.
  dvrBusyHold busy;
  SystemShutdown();
  dvr::EndProcess();
}

int Quit(const dvrCommandArgs&) {
  if (g_quitRequested.exchange(true)) return 1;
  auto& h = SubsystemHooks();
  if (h.postStop) h.postStop();
  return 1;
}

void QuitOnSignal() {
  g_stopBySignal = true;
  Quit(dvrCommandArgs{});
}

bool StopBySignal() { return g_stopBySignal.load(); }
bool QuitRequested() { return g_quitRequested.load(); }
void ResetQuitRequest() {
  g_quitRequested = false;
  g_shutdownDone = false;
  g_stopBySignal = false;
}

int ExecuteCommand(std::string_view line) {
  dvrCommandInterpreter* i = g_interpreter;
  return i ? i->Execute(line) : 0;
}

void RestartCapture() {
  ExecuteCommand("Stop");
  Delay(200);
  ExecuteCommand("Start");
}

void Delay(unsigned ms) {
  uint64_t end = dvr::MonotonicMs() + ms;
  for (uint64_t now = dvr::MonotonicMs(); now < end; now = dvr::MonotonicMs())
    dvr::SleepMs(static_cast<unsigned>(end - now));
}

int FileExists(const std::string& path) {
  // Non-blocking, so a FIFO never holds the caller; a directory or device opens but is no file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? 1 : 0;
}

void* NamedAlloc(const char* name, size_t size) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    void* p = std::malloc(size ? size : 1);
    if (p) return p;
    dvr::SleepMs(10);
  }
  dvr::Logf(Tr("Out of memory: %zu bytes for %s.").c_str(), size, name ? name : "buffer");
  return nullptr;
}

void NamedFree(const char*, void* ptr) { std::free(ptr); }

int CheckRight(void* parent, std::string_view right) {
  auto& h = SubsystemHooks();
  if (h.checkRight) return h.checkRight(parent, right);
  return 1;  // every right is granted while no user exists
}

std::string GetRecorderName() {
  dvrSettingTable* t = g_globalSettings;
  return t ? t->GetString("customer") : std::string();
}

std::string GetCurrentUserName() {
  auto& h = SubsystemHooks();
  if (h.currentUserName) {
    std::string name = h.currentUserName();
    if (!name.empty()) return name;
  }
  return Tr("Not logged in");
}

std::string ReadLocaleName(const std::string& settingsPath) {
  std::string content;
  if (!dvr::ReadWholeFile(settingsPath, content)) return {};
  std::string found;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, 10, "set locale") != 0) continue;
    std::istringstream words(line);
    std::string w1, w2, w3;
    words >> w1 >> w2 >> w3;
    found = w3;
  }
  return found;
}

int LanguageIdForName(const std::string& name) {
  if (name.empty() || name == "default") return 0;
  const wxLanguageInfo* info = wxLocale::FindLanguageInfo(wxString::FromUTF8(name));
  return info ? info->Language : 0;
}
