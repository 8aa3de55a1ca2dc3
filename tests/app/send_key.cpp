// Presses one key (return or escape) on the X display, for the window that has the focus, or
// double-clicks a point of the screen ("dblclick X Y").
#include <cstdlib>
#include <cstring>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/uiaction.h>

int main(int argc, char** argv) {
  const bool click = argc == 4 && std::strcmp(argv[1], "dblclick") == 0;
  if (argc != 2 && !click) return 2;
  int key = std::strcmp(argv[1], "return") == 0 ? WXK_RETURN : std::strcmp(argv[1], "escape") == 0 ? WXK_ESCAPE : 0;
  if (!key && !click) return 2;
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  {
    wxUIActionSimulator sim;
    bool ok = click ? sim.MouseMove(std::atoi(argv[2]), std::atoi(argv[3])) && sim.MouseDblClick() : sim.Char(key);
    wxYield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ok) return 1;
  }
  wxEntryCleanup();
  return 0;
}
