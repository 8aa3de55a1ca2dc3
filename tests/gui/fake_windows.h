// Stand-ins for the live window, the record viewer and the settings window: real frames that
// write what the GUI manager asks of them into one journal.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>

#include "capture/board.h"
#include "capture/camera.h"
#include "core/system.h"
#include "gui/gui_manager.h"

namespace fakes {

struct Journal {
  std::vector<std::string> lines;
  int created[static_cast<int>(dvrWindowKind::Count)] = {};
  bool offGuiThread = false;  // a window was touched off the GUI thread
  void Add(const std::string& line) {
    if (!IsGuiThread()) offGuiThread = true;
    lines.push_back(line);
  }
  bool Has(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  int Count(const std::string& line) const {
    int n = 0;
    for (const auto& l : lines) n += l == line;
    return n;
  }
};
inline Journal& J() {
  static Journal j;
  return j;
}
// While set, every fake window's tick writes its kind here.
inline std::vector<std::string>*& TickOrder() {
  static std::vector<std::string>* order = nullptr;
  return order;
}

class FakeWindow : public wxFrame, public dvrManagedWindow {
 public:
  FakeWindow(dvrWindowKind kind, const dvrWindowRequest& request)
      : wxFrame(nullptr, wxID_ANY, wxString("fake ") + WindowKindName(kind), wxPoint(100, 100), wxSize(300, 200)),
        kind_(kind),
        request_(request) {
    ++J().created[static_cast<int>(kind)];
    std::string line = std::string("create ") + WindowKindName(kind);
    if (request.source) line += " source " + std::to_string(request.source);
    if (request.board) line += " board " + request.board->GetName();
    J().Add(line);
    Show();
  }
  ~FakeWindow() override {
    J().Add(std::string("destroy ") + WindowKindName(kind_));
    // The record viewer gives the live window back when it had closed it.
    if (kind_ == dvrWindowKind::Viewer && g_guiManager && g_guiManager->TakeLiveWasOpen())
      ExecuteCommand("openwindow live");
  }
  wxTopLevelWindow* GetFrame() override { return this; }
  void Tick() override {
    ++ticks;
    if (TickOrder()) TickOrder()->push_back(WindowKindName(kind_));
  }
  void CloseAllCameraWindows() override { J().Add(std::string("closeall ") + WindowKindName(kind_)); }
  int OpenCameraWindow(const dvrCameraWindowRequest& r) override {
    std::string line = std::string("camera ") + WindowKindName(kind_) + " " + r.camera->GetId();
    if (r.playback) line += " playback";
    if (r.ownsCamera) line += " owns";
    if (r.moveTo) line += " at " + std::to_string(r.x) + "," + std::to_string(r.y);
    J().Add(line);
    if (r.ownsCamera) owned.push_back(r.camera);
    return 1;
  }
  void CloseCameraWindow(const std::string& id) override { J().Add("closecamera " + id); }
  void EnlargeWindow(int number, bool on, int seconds) override {
    J().Add("enlarge " + std::to_string(number) + (on ? " on " : " off ") + std::to_string(seconds));
  }

  int ticks = 0;
  std::vector<std::shared_ptr<dvrCamera>> owned;

 private:
  dvrWindowKind kind_;
  dvrWindowRequest request_;
};

// Registers the three kinds the manager opens through the registration (Live, Viewer, Setup).
inline void RegisterFakes(std::initializer_list<dvrWindowKind> kinds = {dvrWindowKind::Live, dvrWindowKind::Viewer,
                                                                        dvrWindowKind::Setup}) {
  J() = Journal{};
  for (dvrWindowKind k : kinds)
    RegisterWindowKind(k, [k](const dvrWindowRequest& r) -> dvrManagedWindow* { return new FakeWindow(k, r); });
}
inline void UnregisterFakes() {
  for (dvrWindowKind k : {dvrWindowKind::Live, dvrWindowKind::Viewer, dvrWindowKind::Setup})
    UnregisterWindowKind(k);
}

// A board that reports itself as a network client board, with the settings the menus read.
class FakeClientBoard : public dvrBoard {
 public:
  FakeClientBoard() {
    GetSettings()->AddSetting("name", "Name", "", kSetText, kFlagSaveString);
    GetSettings()->AddSetting("host", "Host", "", kSetText, kFlagSaveString);
  }
  const char* GetTypeName() override { return "Client"; }
};

}  // namespace fakes
