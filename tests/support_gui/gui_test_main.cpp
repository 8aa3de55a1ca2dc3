// The main of every window test program: the toolkit runs on the test thread, which is its GUI
// thread; an event loop is active so that timers, posted calls and dialogs work while tests pump.
#include <clocale>
#include <cstdio>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/toplevel.h>

#include "platform/log.h"

namespace {
// A failed toolkit assertion (a wx call off the GUI thread, a dialog nobody expected) fails the
// test instead of opening a dialog that waits for a click.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_string().c_str(), line)
      << "toolkit assertion in " << func.utf8_string() << ": " << cond.utf8_string() << " " << msg.utf8_string();
}

class dvrGuiTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }  // the test's arguments are gtest's, not the toolkit's
};
}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  wxApp::SetInstance(new dvrGuiTestApp);
  if (!wxEntryStart(wxArgc, wxArgv)) {
    std::fprintf(stderr, "The toolkit cannot start: no display?\n");
    return 1;
  }
  if (!wxTheApp->CallOnInit()) return 1;
  wxTheApp->SetExitOnFrameDelete(false);
  wxSetAssertHandler(FailOnAssert);
  wxInitAllImageHandlers();
  // Toolkit messages go to the log, never to a dialog that would wait for a click.
  dvr::InstallToolkitLogTarget();
  std::setlocale(LC_NUMERIC, "C");
  int result = 0;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    result = RUN_ALL_TESTS();
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
