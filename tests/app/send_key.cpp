// Presses one key (return, escape, or altf4: the window manager's close) on the X display, for
// the window that has the focus, or
// clicks or double-clicks a point of the screen ("click X Y", "dblclick X Y").
#include <cstdlib>
#include <cstring>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/uiaction.h>

int main(int argc, char** argv) {
  const bool twice = argc == 4 && std::strcmp(argv[1], "dblclick") == 0;
  const bool click = twice || (argc == 4 && std::strcmp(argv[1], "click") == 0);
  if (argc != 2 && !click) return 2;
  const bool altF4 = argc == 2 && std::strcmp(argv[1], "altf4") == 0;
  int key = std::strcmp(argv[1], "return") == 0   ? WXK_RETURN
            : std::strcmp(argv[1], "escape") == 0 ? WXK_ESCAPE
            : altF4                               ? WXK_F4
                                                  : 0;
  if (!key && !click) return 2;
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  {
    wxUIActionSimulator sim;
    bool ok = click ? sim.MouseMove(std::atoi(argv[2]), std::atoi(argv[3])) &&
                          (twice ? sim.MouseDblClick() : sim.MouseClick())
                    : sim.Char(key, altF4 ? wxMOD_ALT : wxMOD_NONE);
    wxYield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ok) return 1;
  }
  wxEntryCleanup();
  return 0;
}
