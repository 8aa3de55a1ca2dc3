// The drive-preparation tool.
#include <wx/app.h>
#include <wx/log.h>

#include <clocale>
#include <memory>

#include "platform/process.h"
#include "utils/diskprep/main_window.h"
#include "utils/diskprep/startup.h"

class dpApp : public wxApp {
 public:
  bool OnInit() override {
    SetAppName("diskprep");
    SetAppDisplayName("Vantor Disk Prep");
    // The toolkit takes the user's locale; numbers in files are always read and written with '.'.
    setlocale(LC_NUMERIC, "C");
    std::string refusal = dpCheckStartup(instance_);
    if (!refusal.empty()) {
      wxLogError("%s", wxString::FromUTF8(refusal));
      return false;
    }
    new dpMainWindow();
    return true;
  }

 private:
  // Held for the whole run.
  std::unique_ptr<dvr::SingleInstance> instance_;
};

wxIMPLEMENT_APP(dpApp);
