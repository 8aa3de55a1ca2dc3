// The main window on a real display: placement, title, menus, icons, and its close handling.
#include "gui/main_window.h"

#include <gtest/gtest.h>

#include <wx/display.h>
#include <wx/listctrl.h>

#include "core/system.h"
#include "gui/gui_manager.h"
#include "tests/support_gui/gui_test_support.h"
#include "tests/support_gui/recorder_fixture.h"

namespace {

using namespace dvrguitest;

dvrMainWindow* Main() {
  return g_guiManager ? dynamic_cast<dvrMainWindow*>(g_guiManager->GetWindow(dvrWindowKind::Main)) : nullptr;
}

TEST(MainWindow, SitsAtTheBottomCentreWithItsTitle) {
  Recorder rec("set global global customer string Gate\n");
  dvrMainWindow* w = Main();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return w->GetTitle() == "Vantor DVR - Gate - Not logged in"; }));
  Screenshot shot = TakeScreenshot("main_window");
  ASSERT_TRUE(shot.Ok());
  wxRect area = wxDisplay(0u).GetClientArea();
  wxRect frame = FrameScreenRect(w);
  EXPECT_EQ(frame.x, area.width / 2 - frame.width / 2);
  EXPECT_EQ(frame.y, area.y + area.height - 131);
}

}  // namespace
