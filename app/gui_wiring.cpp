#include "app/gui_wiring.h"

#include "app/system/wiring.h"
#include "core/system.h"
#include "gui/gui_manager.h"
#include "gui/live_window.h"
#include "gui/setup/setup_window.h"
#include "gui/viewer/viewer_window.h"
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
  // A kind registered before (a test's stand-in) stays.
  if (!IsWindowKindRegistered(dvrWindowKind::Live))
    RegisterWindowKind(dvrWindowKind::Live, [](const dvrWindowRequest&) -> dvrManagedWindow* { return new dvrLiveWindow; });
  if (!IsWindowKindRegistered(dvrWindowKind::Setup)) RegisterSetupWindow();
  if (!IsWindowKindRegistered(dvrWindowKind::Viewer))
    RegisterWindowKind(dvrWindowKind::Viewer, [](const dvrWindowRequest& r) -> dvrManagedWindow* {
      return new dvrViewerWindow(r.source, MakeViewerRemoteBoard(r.board));
    });
}
