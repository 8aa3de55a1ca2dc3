#include "app/gui_wiring.h"

#include "app/system/wiring.h"
#include "core/system.h"
#include "gui/gui_manager.h"
#include "gui/setup/setup_window.h"

void InstallGuiSubsystems() {
  dvrSubsystemHooks& h = SubsystemHooks();
  h.createGuiManager = [] {
    CreateGuiManager();
    if (g_guiManager) g_guiManager->SetLocaleInstaller(InstallLanguage);
  };
  h.destroyGuiManager = DestroyGuiManager;
  h.askYesNo = [](const std::string& question) {
    return g_guiManager && g_guiManager->AskYesNo(nullptr, question) == 1;
  };
  // A kind registered before the start (a test's stand-in) is kept.
  if (!IsWindowKindRegistered(dvrWindowKind::Setup)) RegisterSetupWindow();
  // The window kinds of the other folders register here once they exist, for example
  // RegisterWindowKind(dvrWindowKind::Live, [](const dvrWindowRequest&) { return new dvrLiveWindow; });
}
