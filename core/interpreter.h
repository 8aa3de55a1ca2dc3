// The command language: tokenizer, the 29-word dispatcher, script and batch runners.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

// A tokenized command line as every handler receives it.
struct dvrCommandArgs {
  int32_t count = 0;          // parameters, 0..8
  char command[32] = {};      // at most 31 characters
  char param[8][512] = {};    // slot 0 holds parameter 1; at most 511 characters each

  // Parameter i (0-based); empty text past the count or out of range.
  const char* P(int i) const { return (i >= 0 && i < 8) ? param[i] : ""; }
};

// The command words in table order; matching takes the first equal word, ignoring case.
enum class dvrWord : int {
  Run, SeekCards, AddCard, DelCard, DelCards, DIOTest, OpenWindow, CloseWindow, ReOpenWindow,
  EnlargeWindow, DeEnlargeWindow, AddAllCards, AddAllCameras, AddCamera, DelCamera, DelCameras,
  Language, AddUser, DelUser, DelUsers, Dome, Help, Quit, Start, Stop, SaveSettings, Set, Refresh,
  Logout,
  Count
};

using dvrCommandHandler = std::function<int(const dvrCommandArgs&)>;

// What a line may name that is not there.
enum class dvrNamed { Board, Camera, User };
// Logs that the line's word found no such object by that name: 0, the line's result.
int NamesNothing(const dvrCommandArgs& args, dvrNamed kind, std::string_view name);

class dvrCommandInterpreter {
 public:
  static constexpr int kWordCount = static_cast<int>(dvrWord::Count);
  static constexpr int kMaxScriptDepth = 16;
  // Lines one outermost Run may execute in all, nested scripts included: ample for a settings
  // file of every board, camera and user, and an end for scripts that fan out into themselves.
  static constexpr long kMaxScriptLines = 100000;

  dvrCommandInterpreter();

  // Tokenizes and dispatches one line (without its line break). A line holding CR or LF is refused.
  // The handler's result: 0 when the line was refused (an unknown or unavailable word, too few
  // parameters, or the handler's own 0); a line handed to the GUI thread counts as 1.
  int Execute(std::string_view line);
  int Dispatch(const dvrCommandArgs& args);
  // Handler of Run. A script also ends (with every script it was run from) when the stop signal
  // arrives or the line bound is reached.
  int RunScript(const dvrCommandArgs& args);
  // Executes each non-empty "\n"-separated line.
  void ExecuteLines(std::string_view text);

  // The tokenizer alone (the Set rule included).
  static void Tokenize(std::string_view line, dvrCommandArgs& out);

  // Owners bind their words when they come into being and unbind them when they go; an unbound
  // word logs that it is not available and does nothing. guiThread: the handler creates or
  // destroys windows and must run on the GUI thread (see SetGuiPoster).
  void Bind(dvrWord word, dvrCommandHandler handler, bool guiThread = false);
  void Unbind(dvrWord word);
  bool IsBound(dvrWord word) const;

  // Hands a task to the GUI thread (CallAfter); set by the GUI. Without it, GUI-thread words run
  // in place (headless). isGuiThread tells whether the caller is on the GUI thread.
  void SetGuiPoster(std::function<void(std::function<void()>)> poster, std::function<bool()> isGuiThread);

  static const char* WordName(dvrWord word);
  static int MinParams(dvrWord word);

  std::recursive_mutex& Mutex() { return mutex_; }
  // True while the calling thread holds the interpreter's lock: inside a line being executed and
  // whatever that line runs (modal loops included).
  static bool HeldByThisThread();
  // False when the script now running has already said this: a settings file naming a camera
  // that is not there says so once, not once a line.
  bool FirstTimeInScript(const std::string& what);

 private:
  struct Entry {
    dvrCommandHandler handler;
    bool guiThread = false;
  };
  std::array<Entry, kWordCount> entries_;
  std::set<std::string> saidInScript_;
  std::function<void(std::function<void()>)> guiPoster_;
  std::function<bool()> isGuiThread_;
  std::recursive_mutex mutex_;
  // State of the outermost Run and the scripts it runs (guarded by mutex_).
  int scriptDepth_ = 0;
  long scriptLines_ = 0;
  bool scriptsEnding_ = false;
  std::set<std::string> depthRefused_;
};
