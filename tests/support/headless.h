// A headless recorder for the tests of one process: started in a folder of the test's, with its
// server boards on 127.0.0.1; the test thread stands in for the GUI thread.
#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace dvrtest {

class HeadlessRecorder {
 public:
  // Works in dir until it ends.
  explicit HeadlessRecorder(const std::string& dir);
  ~HeadlessRecorder();
  HeadlessRecorder(const HeadlessRecorder&) = delete;
  HeadlessRecorder& operator=(const HeadlessRecorder&) = delete;

 private:
  std::filesystem::path old_;
};

// Runs the main tick ("refresh") until done() holds or ms have passed; the result of done().
bool PumpUntil(const std::function<bool()>& done, int ms);

}  // namespace dvrtest
