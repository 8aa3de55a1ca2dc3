// Small fixtures shared by the tests.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace dvrtest {

// A fresh directory under the build's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// Runs a program in dir with the given arguments and standard input; returns its exit status
// (or 128 + signal). Output goes to the test's own stdout.
int RunProgram(const std::string& dir, const std::vector<std::string>& argv, const std::string& input = "",
               const std::vector<std::string>& env = {}, int timeoutSeconds = 60);

// Whether a program is on the PATH, and the standard output of a shell command (binary safe):
// for the oracle tools (ffprobe, ffmpeg, python3).
bool HaveTool(const char* name);
std::string CaptureOutput(const std::string& command);

// Collects log messages (unstamped) while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& text) const;
  // Every line, one a line (for a failure's message).
  std::string Text() const;
  void Clear();

 private:
  int id_;
  struct State;
  // Shared with the listener: a line being delivered on another thread while the capture ends
  // still has somewhere to go.
  std::shared_ptr<State> state_;
};

// The program's texts in language from here on, from the built catalogue; "" turns translation
// off again. False when the catalogue cannot be loaded. The toolkit must be initialized.
bool UseLanguage(const std::string& language);

}  // namespace dvrtest
