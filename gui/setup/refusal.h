// What the recorder says when it refuses a line the settings window gave it: the reason its word
// logged on this thread while the line ran.
#pragma once
#include <memory>
#include <mutex>
#include <string>

class wxWindow;

class dvrRefusalReason {
 public:
  dvrRefusalReason();
  ~dvrRefusalReason();
  dvrRefusalReason(const dvrRefusalReason&) = delete;
  dvrRefusalReason& operator=(const dvrRefusalReason&) = delete;
  // The last line logged on this thread since construction; empty when none.
  std::string Last() const;

 private:
  struct State {
    std::mutex mutex;
    std::string last;
  };
  std::shared_ptr<State> state_;
  int id_ = 0;
};

// Runs the command line; when the recorder refuses it, tells the user why in a message box over
// parent (the word's own reason, or that the line was refused). The line's result.
int ExecuteOrTell(wxWindow* parent, const std::string& line);
