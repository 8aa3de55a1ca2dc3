/*
 * Turns command lines into calls of bound handlers and runs script files of such lines. Execute
 * refuses lines holding breaks, tokenizes under the recursive mutex, and passes GUI-thread words
 * to the GUI poster when called off that thread. Otherwise it calls Dispatch, which matches the
 * word without case against kWords, checks the minimum parameter count and calls the bound
 * handler. RunScript feeds each file line back through Execute, so nested Run lines recurse;
 * scriptDepth_, scriptLines_ and scriptsEnding_ are shared by the whole nest and reset only when
 * the outermost script starts. Tokenized copies are wiped afterwards, since Set lines may carry
 * passwords.
 */
#include "core/interpreter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <wx/translation.h>

#include "core/prompt.h"
#include "core/system.h"
#include "platform/drive_path.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/text.h"

// Read by NamesNothing; while it is null, every missing-object message is logged.
dvrCommandInterpreter* g_interpreter = nullptr;

namespace {

struct WordInfo {
  const char* name;
  int minParams;
};

// Indexed by dvrWord, so its order must match the enum's; Set, for example, needs 5 parameters and
// Dome needs 3.
constexpr WordInfo kWords[dvrCommandInterpreter::kWordCount] = {
    {"Run", 1},          {"SeekCards", 1},     {"AddCard", 2},      {"DelCard", 1},       {"DelCards", 0},
    {"DIOTest", 1},      {"OpenWindow", 1},    {"CloseWindow", 1},  {"ReOpenWindow", 1},  {"EnlargeWindow", 2},
    {"DeEnlargeWindow", 1}, {"AddAllCards", 0}, {"AddAllCameras", 0}, {"AddCamera", 3},  {"DelCamera", 1},
    {"DelCameras", 0},   {"Language", 1},      {"AddUser", 1},      {"DelUser", 1},       {"DelUsers", 0},
    {"Dome", 3},         {"Help", 1},          {"Quit", 0},         {"Start", 0},         {"Stop", 0},
    {"SaveSettings", 1}, {"Set", 5},           {"Refresh", 0},      {"Logout", 0},
};

// Opens a script only when it is a regular file: a directory must not hide "name.vtd", and a
// FIFO or device must not block the interpreter.
FILE* OpenRegularFile(const std::string& path) {
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer; it is cleared again once the file
  // is known to be regular.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  // fstat checks the descriptor already opened rather than the path, so the file checked is the
  // file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // If fdopen fails, the descriptor is closed here; on success, fclose of the FILE closes it.
  FILE* f = ::fdopen(fd, "r");
  if (!f) ::close(fd);
  return f;
}

}  // namespace

dvrCommandInterpreter::dvrCommandInterpreter() = default;

int NamesNothing(const dvrCommandArgs& args, dvrNamed kind, std::string_view name) {
  const char* format = kind == dvrNamed::Board    ? wxTRANSLATE("%s: there is no board \"%s\".")
                       : kind == dvrNamed::Camera ? wxTRANSLATE("%s: there is no camera \"%s\".")
                                                  : wxTRANSLATE("%s: there is no user \"%s\".");
  // The key joins the untranslated format and the name with a newline, so one missing camera named
  // on many lines of a script is logged once. Outside a script, every call logs.
  const std::string what = std::string(format) + '\n' + std::string(name);
  if (g_interpreter && !g_interpreter->FirstTimeInScript(what)) return 0;
  // Command and name come from the line, so control characters are escaped before logging.
  dvr::Logf(Tr(format).c_str(), dvr::EscapeControl(args.command).c_str(), dvr::EscapeControl(name).c_str());
  return 0;
}

const char* dvrCommandInterpreter::WordName(dvrWord word) {
  int i = static_cast<int>(word);
  return (i >= 0 && i < kWordCount) ? kWords[i].name : "";
}

namespace {

// Counts the Held guards this thread holds at once; the recursive mutex allows nesting, and
// HeldByThisThread reads this count.
thread_local int t_heldDepth = 0;

// The interpreter's lock, counted per thread.
class Held {
 public:
  // The count rises only after the lock is taken. It falls in the destructor body, which runs
  // before lock_ is destroyed and releases the mutex.
  explicit Held(std::recursive_mutex& m) : lock_(m) { ++t_heldDepth; }
  ~Held() { --t_heldDepth; }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> lock_;
};

}  // namespace

bool dvrCommandInterpreter::HeldByThisThread() { return t_heldDepth > 0; }

bool dvrCommandInterpreter::FirstTimeInScript(const std::string& what) {
  Held lock(mutex_);
  // Outside any script nothing is deduplicated; inside one, set::insert's second member tells
  // whether the text is new.
  if (scriptDepth_ == 0) return true;
  return saidInScript_.insert(what).second;
}

int dvrCommandInterpreter::MinParams(dvrWord word) {
  int i = static_cast<int>(word);
  return (i >= 0 && i < kWordCount) ? kWords[i].minParams : 0;
}

void dvrCommandInterpreter::Bind(dvrWord word, dvrCommandHandler handler, bool guiThread) {
  Held lock(mutex_);
  // word must be below Count: it indexes entries_ unchecked.
  auto& e = entries_[static_cast<size_t>(word)];
  e.handler = std::move(handler);
  e.guiThread = guiThread;
}

// An empty handler makes Dispatch log "not available", except for Run, which then falls back to
// RunScript.
void dvrCommandInterpreter::Unbind(dvrWord word) { Bind(word, nullptr, false); }

bool dvrCommandInterpreter::IsBound(dvrWord word) const {
  return static_cast<bool>(entries_[static_cast<size_t>(word)].handler);
}

void dvrCommandInterpreter::SetGuiPoster(std::function<void(std::function<void()>)> poster,
                                         std::function<bool()> isGuiThread) {
  Held lock(mutex_);
  guiPoster_ = std::move(poster);
  isGuiThread_ = std::move(isGuiThread);
}

// Splits at each single space into at most nine words: the command and eight parameters. Repeated
// spaces give empty words, and text after the ninth word is dropped. When the first word is Set in
// any case, the sixth word takes the rest of the line, spaces included: "set 1 2 3 4 five six"
// gives count 5 and parameter slot 4 "five six". An empty line gives an empty command and count 0.
void dvrCommandInterpreter::Tokenize(std::string_view line, dvrCommandArgs& out) {
  out = dvrCommandArgs{};
  std::string words[9];
  int taken = 0;
  bool isSet = false;
  size_t i = 0;
  std::string current;
  current.reserve(line.size());  // no reallocation leaves a stray copy behind
  bool haveWord = false;  // a word is open (the line is not exhausted)
  while (taken < 9) {
    // Inside the value of a Set line spaces no longer separate.
    bool valueOfSet = isSet && taken == 5;
    // The end of the line closes the last word even when it is empty, so a trailing space yields
    // an empty final parameter.
    if (i >= line.size()) {
      words[taken++] = current;
      haveWord = false;
      break;
    }
    char c = line[i++];
    if (c == ' ' && !valueOfSet) {
      words[taken++] = current;
      current.clear();
      // Whether this is a Set line is decided once, when the first word closes.
      if (taken == 1) isSet = dvr::EqualsNoCase(words[0], "set");
      haveWord = true;
      continue;
    }
    current.push_back(c);
    haveWord = true;
  }
  (void)haveWord;
  dvr::CopyField(out.command, words[0]);
  // Words taken minus the command word.
  out.count = taken - 1;
  for (int p = 0; p < out.count; ++p) dvr::CopyField(out.param[p], words[p + 1]);
  // A Set line may carry a clear password: no copy of it outlives the tokenizing.
  for (auto& w : words) WipeSecret(w);
  WipeSecret(current);
}

int dvrCommandInterpreter::Execute(std::string_view line) {
  // Checked before tokenizing or locking, so no part of such a line is dispatched.
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    dvr::Logf("%s", Tr("Command line refused: it holds a line break.").c_str());
    return 0;
  }
  Held lock(mutex_);
  dvrCommandArgs args;
  Tokenize(line, args);
  // A window word arriving off the GUI thread is handed to the GUI thread, never waited for.
  for (int w = 0; w < kWordCount; ++w) {
    if (!dvr::EqualsNoCase(args.command, kWords[w].name)) continue;
    auto& e = entries_[static_cast<size_t>(w)];
    if (e.guiThread && guiPoster_ && isGuiThread_ && !isGuiThread_()) {
      std::string copy(line);
      guiPoster_([copy]() { ExecuteCommand(copy); });
      return 1;
    }
    break;
  }
  const int result = Dispatch(args);
  // args may hold a Set line's password, so it is wiped before returning.
  WipeSecret(&args, sizeof args);
  return result;
}

int dvrCommandInterpreter::Dispatch(const dvrCommandArgs& args) {
  // A line of spaces, or an empty line, has an empty command and succeeds without a lookup.
  if (args.command[0] == '\0') return 1;
  // The handler is copied out of its entry before the call. A handler that unbinds its own word
  // then does not destroy the function it is running in.
  dvrCommandHandler handler;
  Held lock(mutex_);
  for (int w = 0; w < kWordCount; ++w) {
    if (!dvr::EqualsNoCase(args.command, kWords[w].name)) continue;
    if (args.count < kWords[w].minParams) {
      dvr::Logf(Tr("%s: not enough parameters.\n").c_str(), dvr::EscapeControl(args.command).c_str());
      return 0;
    }
    // Run uses the built-in script runner only while no handler is bound to it.
    if (w == static_cast<int>(dvrWord::Run) && !entries_[static_cast<size_t>(w)].handler) return RunScript(args);
    handler = entries_[static_cast<size_t>(w)].handler;
    if (!handler) {
      dvr::Logf(Tr("%s: not available.").c_str(), kWords[w].name);
      return 0;
    }
    return handler(args);
  }
  dvr::Logf(Tr("Unknown command: %s").c_str(), dvr::EscapeControl(args.command).c_str());
  return 0;
}

int dvrCommandInterpreter::RunScript(const dvrCommandArgs& args) {
  Held lock(mutex_);
  const std::string name = args.P(0);
  // The first regular file wins, each path passing through MapDrivePath. "Run setup" tries setup,
  // setup.vtd, c:/vantor/setup and then c:/vantor/setup.vtd.
  const std::string candidates[4] = {name, name + ".vtd", "c:/vantor/" + name, "c:/vantor/" + name + ".vtd"};
  FILE* f = nullptr;
  for (const auto& c : candidates) {
    f = OpenRegularFile(dvr::MapDrivePath(c));
    if (f) break;
  }
  // A script that cannot be found yields 0 without a log line.
  if (!f) return 0;
  const std::string shown = dvr::EscapeControl(name);
  // The depth check comes after opening, so the file is closed here. depthRefused_ is cleared at
  // each outermost start, so each name is logged once per run.
  if (scriptDepth_ >= kMaxScriptDepth) {
    std::fclose(f);
    // Once per script: a script that runs itself several times a line would say it for every try.
    if (depthRefused_.insert(name).second)
      dvr::Logf(Tr("Script %s not run: scripts nest deeper than %d.").c_str(), shown.c_str(), kMaxScriptDepth);
    return 0;
  }
  // Only the outermost Run resets the shared state; nested scripts count toward the same line
  // bound.
  if (scriptDepth_ == 0) {
    scriptLines_ = 0;
    scriptsEnding_ = false;
    depthRefused_.clear();
    saidInScript_.clear();
  }
  ++scriptDepth_;
  char piece[1024];
  while (!scriptsEnding_ && std::fgets(piece, static_cast<int>(sizeof piece - 1), f)) {
    size_t len = std::strlen(piece);
    // A # in the first column marks a comment line.
    if (len == 0 || piece[0] == '#') continue;
    // LF is stripped and then CR, so CRLF files work; any break left over would make Execute
    // refuse the line.
    if (len > 0 && piece[len - 1] == '\n') piece[--len] = '\0';
    if (len > 0 && piece[len - 1] == '\r') piece[--len] = '\0';
    // Checked before every line. Setting scriptsEnding_ also ends the enclosing scripts, because
    // their loops test it.
    if (dvr::StopSignalPending()) {
      scriptsEnding_ = true;
      dvr::Logf(Tr("Script %s stopped: the program is asked to end.").c_str(), shown.c_str());
      break;
    }
    // The 100001st line executed across all nested scripts of one run ends them all.
    if (++scriptLines_ > kMaxScriptLines) {
      scriptsEnding_ = true;
      dvr::Logf(Tr("Script %s stopped: the scripts of one run executed %ld lines, the most they may.").c_str(),
                shown.c_str(), kMaxScriptLines);
      break;
    }
    // The line's result is ignored, so a refused line does not stop the script.
    Execute(std::string_view(piece, len));
  }
  // Script lines may hold passwords, so the buffer is wiped.
  WipeSecret(piece, sizeof piece);
  --scriptDepth_;
  std::fclose(f);
  // 1 once the file was opened, even when the script was stopped early.
  return 1;
}

void dvrCommandInterpreter::ExecuteLines(std::string_view text) {
  size_t start = 0;
  // Using <= lets a last line without a trailing newline run, and empty pieces are skipped:
  // "a\n\nb" runs "a" and then "b".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) Execute(text.substr(start, end - start));
    start = end + 1;
  }
}
