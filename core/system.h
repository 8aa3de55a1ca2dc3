// The recorder's spine: start and stop order, global single instances, small process services.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class dvrCommandInterpreter;
class dvrSettingTable;
struct dvrCommandArgs;

// Global single instances owned by the core; null before creation and after destruction.
extern dvrCommandInterpreter* g_interpreter;
extern dvrSettingTable* g_globalSettings;

// The process-wide busy count (start and stop sequences, the search dialog's listing and
// loading): windows' ticks idle while it is above 0. Taken only through dvrBusyHold, so no holder
// ever clears another's.
extern std::atomic<int> g_systemBusy;
class dvrBusyHold {
 public:
  dvrBusyHold() { ++g_systemBusy; }
  ~dvrBusyHold() { --g_systemBusy; }
  dvrBusyHold(const dvrBusyHold&) = delete;
  dvrBusyHold& operator=(const dvrBusyHold&) = delete;
};

// The language identifier chosen at start-up (0 = system default) and its catalogue name.
extern int g_languageId;

// Objects of the other folders are created and destroyed through these hooks, which the program's
// wiring (app/system) fills before SystemStart. An empty hook means that object is not part of
// this build; the sequence then skips it.
struct dvrSubsystemHooks {
  std::function<void()> createRegistry;
  std::function<void()> createTemplateBoard;
  std::function<void()> createSerialPorts;
  std::function<void()> createStore;
  std::function<void()> initColourTables;
  std::function<void()> createGuiManager;
  std::function<void()> destroyGuiManager;
  std::function<void()> destroyRegistry;
  std::function<void()> destroyStore;
  std::function<void()> destroyTemplateBoard;
  // Yes/no question over the main window; empty: no GUI, answer no.
  std::function<bool(const std::string& question)> askYesNo;
  // Posts the stop sequence to the GUI loop; empty: the caller's loop polls QuitRequested().
  std::function<void()> postStop;
  // The rights check and the logged-in user's name, once users exist.
  std::function<int(void* parent, std::string_view right)> checkRight;
  std::function<std::string()> currentUserName;
};
dvrSubsystemHooks& SubsystemHooks();

// Start and stop. SystemStop ends the process; SystemShutdown is the stop sequence without the end.
void SystemStart();
[[noreturn]] void SystemStop();
void SystemShutdown();

// Handler of Quit: asks for the stop once (later requests do nothing).
int Quit(const dvrCommandArgs& args);
bool QuitRequested();
// The stop asked for by SIGTERM, SIGINT or SIGHUP: it asks no question.
void QuitOnSignal();
bool StopBySignal();
void ResetQuitRequest();  // tests only

// Executes a line through the interpreter when it exists (its result, dvrCommandInterpreter::Execute);
// 0 otherwise.
int ExecuteCommand(std::string_view line);
// Stop, 200 ms pause, Start.
void RestartCapture();
// Blocks the calling thread for ms milliseconds of the monotonic clock.
void Delay(unsigned ms);
int FileExists(const std::string& path);
// Bounded retries; null (with a log line) when memory cannot be had. Callers handle null.
void* NamedAlloc(const char* name, size_t size);
void NamedFree(const char* name, void* ptr);

int CheckRight(void* parent, std::string_view right);
std::string GetRecorderName();
std::string GetCurrentUserName();

// The locale name of the last "set locale" line of a settings file ("" when none); tolerant of CR.
std::string ReadLocaleName(const std::string& settingsPath);
// Language identifier for a locale name (0 for empty, "default" or unknown).
int LanguageIdForName(const std::string& name);

// Translation lookup of the current locale, as UTF-8; safe on any thread.
std::string Tr(const char* text);
// Runs change (which replaces the toolkit's translations object) while no Tr() reads it. change
// must not translate.
void ReplaceTranslations(const std::function<void()>& change);
