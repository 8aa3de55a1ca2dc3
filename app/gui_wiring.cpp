#include "app/gui_wiring.h"

#include "app/system/wiring.h"
#include "core/system.h"
#include "gui/gui_manager.h"
#include "remote/client_board.h"

void InstallGuiSubsystems() {
  dvrSubsystemHooks& h = SubsystemHooks();
  h.createGuiManager = [] {
    CreateGuiManager();
    if (!g_guiManager) return;
    g_guiManager->SetLocaleInstaller(InstallLanguage);
    g_guiManager->SetRemoteViewerSupport({ConnectClientBoardForViewer});
  };
  h.destroyGuiManager = DestroyGuiManager;
  h.askYesNo = [](const std::string& question) {
    return g_guiManager && g_guiManager->AskYesNo(nullptr, question) == 1;
  };
  // The window kinds of the other folders register here once they exist, for example
  // RegisterWindowKind(dvrWindowKind::Live, [](const dvrWindowRequest&) { return new dvrLiveWindow; });
}
