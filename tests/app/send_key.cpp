// Presses one key (return or escape) on the X display, for the window that has the focus.
#include <cstring>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/uiaction.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int key = std::strcmp(argv[1], "return") == 0 ? WXK_RETURN : std::strcmp(argv[1], "escape") == 0 ? WXK_ESCAPE : 0;
  if (!key) return 2;
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  {
    wxUIActionSimulator sim;
    bool ok = sim.Char(key);
    wxYield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ok) return 1;
  }
  wxEntryCleanup();
  return 0;
}
