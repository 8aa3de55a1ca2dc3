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
  for (const char* sub : {"resources", "help", "languages"}) {
    std::error_code ec;
    fs::create_directory_symlink(BuildDataDir() + "/" + sub, dir_ / sub, ec);
  }
  if (!autoexec.empty()) dvrtest::WriteFile(dir_ / "autoexec.vtd", autoexec);
  if (!settings.empty()) dvrtest::WriteFile(dir_ / "settings.vtd", settings);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) previousDir_ = cwd;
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
  Pump(50);
}

}  // namespace dvrguitest
