/*
 * Starts a recorder inside the test process: the constructor builds a data directory, changes into
 * it and runs the start sequence, and the destructor stops, closes the log and changes back. Stop
 * is idempotent through running_.
 */
#include "tests/support_gui/recorder_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "app/gui_wiring.h"
#include "app/system/wiring.h"
#include "core/system.h"
#include "platform/log.h"
#include "tests/support_gui/gui_test_support.h"

namespace dvrguitest {

Recorder::Recorder(const std::string& autoexec, const std::string& settings) {
  namespace fs = std::filesystem;
  // resources/ and help/ are folders of their own whose entries link the build's, so a test
  // can add files (a branding marker, a help page) without touching the build.
  std::error_code ec;
  for (const char* sub : {"resources", "help"}) {
    fs::create_directory(dir_ / sub, ec);
    // Links each entry rather than the folder, so a test can add files without touching the
    // build's; failures are ignored through ec.
    for (const auto& entry : fs::directory_iterator(BuildDataDir() + "/" + sub, ec))
      fs::create_symlink(entry.path(), fs::path(dir_ / sub) / entry.path().filename(), ec);
  }
  fs::create_directory_symlink(BuildDataDir() + "/languages", dir_ / "languages", ec);
  if (!autoexec.empty()) dvrtest::WriteFile(dir_ / "autoexec.vtd", autoexec);
  if (!settings.empty()) dvrtest::WriteFile(dir_ / "settings.vtd", settings);
  char cwd[4096];
  // Remembered so the destructor can restore the working directory.
  if (::getcwd(cwd, sizeof cwd)) previousDir_ = cwd;
  // If the change fails, nothing is started and running_ stays false, so Stop does nothing.
  if (::chdir(dir_.path().c_str()) != 0) return;
  dvr::LogOpen("vantor.log");
  g_languageId = LanguageIdForName(ReadLocaleName("settings.vtd"));
  InstallLanguage(g_languageId);
  ResetQuitRequest();
  InstallSubsystems();
  InstallGuiSubsystems();
  SubsystemHooks().postStop = nullptr;
  SystemStart();
  running_ = true;
  // Lets calls posted during start-up run before the test continues.
  Pump(50);
}

Recorder::~Recorder() {
  Stop();
  dvr::LogClose();
  if (!previousDir_.empty() && ::chdir(previousDir_.c_str()) != 0) {
  }
}

void Recorder::Stop() {
  if (!running_) return;
  running_ = false;
  SystemShutdown();
  ResetQuitRequest();
  // Runs work posted by the shutdown, such as windows' deferred destructions.
  Pump(50);
}

}  // namespace dvrguitest
