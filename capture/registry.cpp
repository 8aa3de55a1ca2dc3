/*
 * Holds the recorder's boards, cameras and users in one object and serves them as interpreter
 * command words, each bound to a member through a lambda that captures the registry. Construction
 * installs the user list's hooks and binds the words, and EndDevices stops capture, unbinds the
 * words, then deletes cameras before boards. StartCapture sets up cameras, starts boards, then
 * starts cameras, and StopCapture stops cameras before boards. Handlers that delete devices stop
 * capture first. DelCard starts it again when it had been running. CreateRegistry and
 * DestroyRegistry manage the one instance in g_registry.
 */
#include "capture/registry.h"

#include <wx/translation.h>

#include <algorithm>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/settings_script.h"
#include "core/global_settings.h"
#include "core/interpreter.h"
#include "core/system.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"

// Null until CreateRegistry, and null again from DestroyRegistry once the devices have ended;
// SaveSettingsWord refuses to save while it is null.
dvrDeviceRegistry* g_registry = nullptr;

namespace {

std::string Esc(std::string_view s) { return dvr::EscapeControl(s); }

// Maps an AddCard type word, matched without case, to the board family passed to CreateBoard.
struct TypeWord {
  const char* word;
  int family;
};
constexpr TypeWord kTypeWords[] = {
    {"client", kFamilyClient}, {"hicap", kFamilyHiCap}, {"xecap", kFamilyXeCap}, {"usbcap", kFamilyUSBCap},
    {"null", kFamilyNull},     {"server", kFamilyServer}, {"http", kFamilyHttp},
};

// A whole decimal number, or nothing (a line that names no number is refused, not read as 0).
std::optional<int32_t> WholeNumber(std::string_view text) {
  auto v = dvr::ParseInt32Prefix(text);
  if (!v) return std::nullopt;
  // The prefix parse alone would read "3x" as 3. This scan walks the same optional blanks, sign
  // and digits and refuses the text unless it reaches the end, so " +12" is accepted while "12 ",
  // "1.5" and "3x" are not.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i != text.size()) return std::nullopt;
  return v;
}

}  // namespace

dvrDeviceRegistry::dvrDeviceRegistry() {
  InstallUserHooks(&users_);
  BindWords();
}

dvrDeviceRegistry::~dvrDeviceRegistry() {
  EndDevices();
  InstallUserHooks(nullptr);
  users_.RemoveAll();
}

void dvrDeviceRegistry::EndDevices() {
  // Capture stops before the words go and before deletion, so no capture thread runs over a device
  // being deleted; cameras go before boards because each camera was created on a board.
  if (capturing_) StopCapture();
  UnbindWords();
  cameras_.DeleteAll(0);
  boards_.DeleteAll(0);
}

void dvrDeviceRegistry::BindWords() {
  dvrCommandInterpreter* in = g_interpreter;
  // Without an interpreter nothing is bound and bound_ stays false, so UnbindWords later does
  // nothing.
  if (!in) return;
  using M = int (dvrDeviceRegistry::*)(const dvrCommandArgs&);
  const std::pair<dvrWord, M> words[] = {
      {dvrWord::SeekCards, &dvrDeviceRegistry::SeekCards},
      {dvrWord::AddAllCards, &dvrDeviceRegistry::AddAllCards},
      {dvrWord::AddAllCameras, &dvrDeviceRegistry::AddAllCameras},
      {dvrWord::AddCard, &dvrDeviceRegistry::AddCard},
      {dvrWord::DelCard, &dvrDeviceRegistry::DelCard},
      {dvrWord::DelCards, &dvrDeviceRegistry::DelCards},
      {dvrWord::DIOTest, &dvrDeviceRegistry::DIOTest},
      {dvrWord::AddCamera, &dvrDeviceRegistry::AddCamera},
      {dvrWord::DelCamera, &dvrDeviceRegistry::DelCamera},
      {dvrWord::DelCameras, &dvrDeviceRegistry::DelCameras},
      {dvrWord::AddUser, &dvrDeviceRegistry::AddUser},
      {dvrWord::DelUser, &dvrDeviceRegistry::DelUser},
      {dvrWord::DelUsers, &dvrDeviceRegistry::DelUsers},
      {dvrWord::Dome, &dvrDeviceRegistry::Dome},
      {dvrWord::Start, &dvrDeviceRegistry::Start},
      {dvrWord::Stop, &dvrDeviceRegistry::Stop},
      {dvrWord::Set, &dvrDeviceRegistry::Set},
      {dvrWord::Refresh, &dvrDeviceRegistry::Refresh},
      {dvrWord::Logout, &dvrDeviceRegistry::Logout},
  };
  for (const auto& [word, method] : words) {
    M m = method;
    // Each lambda captures this, so the words must be unbound before the registry is deleted;
    // EndDevices does that.
    in->Bind(word, [this, m](const dvrCommandArgs& a) { return (this->*m)(a); });
  }
  BindSaveSettings(*in);
  bound_ = true;
}

void dvrDeviceRegistry::UnbindWords() {
  dvrCommandInterpreter* in = g_interpreter;
  if (!in || !bound_) return;
  // Every word BindWords bound except Set and Refresh, which are replaced below rather than
  // removed.
  for (dvrWord w : {dvrWord::SeekCards, dvrWord::AddAllCards, dvrWord::AddAllCameras, dvrWord::AddCard,
                    dvrWord::DelCard, dvrWord::DelCards, dvrWord::DIOTest, dvrWord::AddCamera, dvrWord::DelCamera,
                    dvrWord::DelCameras, dvrWord::AddUser, dvrWord::DelUser, dvrWord::DelUsers, dvrWord::Dome,
                    dvrWord::Start, dvrWord::Stop, dvrWord::Logout, dvrWord::SaveSettings})
    in->Unbind(w);
  // The core's own Set and Refresh stay usable after the devices are gone.
  in->Bind(dvrWord::Set, [](const dvrCommandArgs& a) { return RouteSetLine(a, dvrSetRouter{}); });
  in->Bind(dvrWord::Refresh, [](const dvrCommandArgs&) { return 1; });
  bound_ = false;
}

// Parameter 1, compared without case, picks the family to probe and log; any other word probes and
// logs nothing, and the answer is 1 in every case.
int dvrDeviceRegistry::SeekCards(const dvrCommandArgs& args) {
  struct Family {
    const char* word;
    int code;
    const char* found;
    const char* none;
  };
  static const Family kFamilies[] = {
      {"hicap", kFamilyHiCap, wxTRANSLATE("Found a HiCap compatible board.\n"),
       wxTRANSLATE("No HiCap boards found.\n")},
      {"xecap", kFamilyXeCap, wxTRANSLATE("Found a XeCap compatible board.\n"),
       wxTRANSLATE("No XeCap boards found.\n")},
      {"usbcap", kFamilyUSBCap, wxTRANSLATE("Found an USBCap device.\n"), wxTRANSLATE("No USBCap devices found.\n")},
  };
  for (const auto& f : kFamilies) {
    if (!dvr::EqualsNoCase(args.P(0), f.word)) continue;
    dvr::LogWrite(Tr(boards_.ProbeFamily(f.code) ? f.found : f.none));
    break;
  }
  return 1;
}

// Probes HiCap, XeCap and USBCap in that order and creates one board per family found, named by
// the translated family name; a family not found is skipped, so 1 comes back even when none is,
// while a failed creation returns 0 at once and keeps the boards already created.
int dvrDeviceRegistry::AddAllCards(const dvrCommandArgs&) {
  const std::pair<int, const char*> families[] = {
      {kFamilyHiCap, wxTRANSLATE("HiCap")},
      {kFamilyXeCap, wxTRANSLATE("XeCap")},
      {kFamilyUSBCap, wxTRANSLATE("USBCap")}};
  for (const auto& [code, name] : families) {
    if (!boards_.ProbeFamily(code)) continue;
    if (!boards_.CreateBoard(code, Tr(name))) return 0;
  }
  return 1;
}

int dvrDeviceRegistry::AddAllCameras(const dvrCommandArgs&) {
  for (auto& board : boards_.GetArray()) {
    // Inputs beyond kMaxInputs are never asked, and HasSignal's answers are discarded, so the word
    // always answers 1.
    const int inputs = std::min(board->GetInputCount(), dvrBoard::kMaxInputs);
    for (int i = 0; i < inputs; ++i) board->HasSignal(i);
  }
  return 1;
}

// Parameter 1 is the type word and parameter 2 the board's name; the answer is CreateBoard's.
int dvrDeviceRegistry::AddCard(const dvrCommandArgs& args) {
  const std::string type = args.P(0);
  for (const auto& t : kTypeWords) {
    if (!dvr::EqualsNoCase(type, t.word)) continue;
    return boards_.CreateBoard(t.family, args.P(1));
  }
  dvr::Logf(Tr("Board %s not added: unknown board type %s.").c_str(), Esc(args.P(1)).c_str(), Esc(type).c_str());
  return 0;
}

int dvrDeviceRegistry::DelCard(const dvrCommandArgs& args) {
  // One board, resolved once: the cameras removed are those of the board deleted.
  std::shared_ptr<dvrBoard> board = boards_.FindEqualNoCase(args.P(0));
  if (!board) {
    dvr::Logf(Tr("Board %s not deleted: no board of that name.").c_str(), Esc(args.P(0)).c_str());
    return 0;
  }
  // Capture is stopped only around the deletion and started again only when it had been running,
  // so deleting a board while idle does not start capture.
  const bool wasCapturing = capturing_.load() != 0;
  if (wasCapturing) StopCapture();
  RemoveBoardCameras(board.get());
  const int deleted = boards_.Delete(board.get());
  board.reset();
  if (wasCapturing) StartCapture();
  return deleted;
}

int dvrDeviceRegistry::DelCards(const dvrCommandArgs& args) {
  // Cameras are deleted under running threads otherwise, and boards under their cameras.
  if (capturing_) StopCapture();
  // The cameras' answer is not checked: the word's answer and log line come from the board
  // deletion alone, and capture stays stopped.
  DelCameras(args);
  if (boards_.DeleteAll(0)) {
    dvr::LogWrite(Tr("All boards deleted.\n"));
    return 1;
  }
  dvr::LogWrite(Tr("Board delete failed!\n"));
  return 0;
}

// Switches the board's first four outputs on in turn and records which alarm inputs follow, read
// later through GetDioResult. Example: 2 outputs and 8 alarm inputs fill entries 0..3 from output
// 0 and 4..7 from output 1, while 8..15 stay 0. The answer is 0 only for an unknown board or one
// without alarm inputs or outputs.
int dvrDeviceRegistry::DIOTest(const dvrCommandArgs& args) {
  std::shared_ptr<dvrBoard> board = boards_.FindByName(args.P(0));
  if (!board) return 0;
  const int alarms = board->GetAlarmInputCount();
  const int outputs = board->GetOutputCount();
  if (alarms <= 0 || outputs <= 0) return 0;
  // Each output lights a group of four alarm inputs in a table of four groups.
  const int tested = std::min(outputs, 4);
  // Entries of groups not tested must read 0, not an earlier test's values.
  std::fill(std::begin(dioStates_), std::end(dioStates_), 0);
  for (int o = 0; o < tested; ++o) board->SetOutput(o, 0);
  board->UpdateIO();
  for (int o = 0; o < tested; ++o) {
    board->SetOutput(o, 1);
    board->UpdateIO();
    // Each output gets about a second: the loop polls every dioPauseMs_ until its group's four
    // inputs read 1 or the time is up, so a pause of 1000 ms or more polls once.
    const uint64_t end = dvr::MonotonicMs() + 1000;
    for (;;) {
      dvr::SleepMs(dioPauseMs_);
      board->UpdateIO();
      int lit = 0;
      for (int k = 0; k < 4; ++k) {
        const int a = 4 * o + k;
        // Inputs past the board's count, and any value other than 1, are recorded as not lit.
        const int state = a < alarms ? (board->GetAlarmInput(a) == 1 ? 1 : 0) : 0;
        dioStates_[a] = state;
        lit += state;
      }
      if (lit == 4 || dvr::MonotonicMs() >= end) break;
    }
    board->SetOutput(o, 0);
    board->UpdateIO();
    dvr::SleepMs(dioPauseMs_);
  }
  for (int o = 0; o < tested; ++o) board->SetOutput(o, 0);
  board->UpdateIO();
  return 1;
}

// Parameters: board (name or contained text), input number, camera identifier, and an optional
// frame rate defaulting to 1. Each is checked before the camera is created; the first bad one is
// logged and refused with 0.
int dvrDeviceRegistry::AddCamera(const dvrCommandArgs& args) {
  const std::string id = args.P(2);
  std::shared_ptr<dvrBoard> board = boards_.FindByName(args.P(0));
  if (!board) {
    dvr::Logf(Tr("Camera %s not added: no board matches %s.").c_str(), Esc(id).c_str(), Esc(args.P(0)).c_str());
    return 0;
  }
  auto input = WholeNumber(args.P(1));
  if (!input) {
    dvr::Logf(Tr("Camera %s not added: %s is not an input number.").c_str(), Esc(id).c_str(),
              Esc(args.P(1)).c_str());
    return 0;
  }
  int frameRate = 1;
  if (args.count >= 4) {
    auto rate = WholeNumber(args.P(3));
    if (!rate) {
      dvr::Logf(Tr("Camera %s not added: %s is not a frame rate.").c_str(), Esc(id).c_str(), Esc(args.P(3)).c_str());
      return 0;
    }
    frameRate = *rate;
  }
  if (!board->ValidInput(*input)) {
    dvr::Logf(Tr("Camera %s not added: board %s has no input %d.").c_str(), Esc(id).c_str(),
              Esc(board->GetName()).c_str(), *input);
    return 0;
  }
  // The camera model comes from the board for that input, not from the command.
  const int model = board->GetCameraModel(*input);
  return cameras_.CreateCamera(model, *input, id, board, frameRate);
}

int dvrDeviceRegistry::DelCamera(const dvrCommandArgs& args) {
  if (cameras_.Delete(std::string_view(args.P(0)))) return 1;
  return NamesNothing(args, dvrNamed::Camera, args.P(0));
}

int dvrDeviceRegistry::DelCameras(const dvrCommandArgs&) { return cameras_.DeleteAll(0); }

int dvrDeviceRegistry::AddUser(const dvrCommandArgs& args) { return users_.Add(args.P(0)); }

int dvrDeviceRegistry::DelUser(const dvrCommandArgs& args) {
  if (users_.Remove(args.P(0))) return 1;
  return NamesNothing(args, dvrNamed::User, args.P(0));
}

int dvrDeviceRegistry::DelUsers(const dvrCommandArgs&) { return users_.RemoveAll(); }

int dvrDeviceRegistry::Dome(const dvrCommandArgs& args) {
  std::shared_ptr<dvrCamera> camera = cameras_.FindByName(args.P(0));
  if (!camera) return NamesNothing(args, dvrNamed::Camera, args.P(0));
  return camera->DomeCommand(args);
}

int dvrDeviceRegistry::Start(const dvrCommandArgs&) {
  // A second start restarts cleanly rather than over running threads.
  if (capturing_) StopCapture();
  return StartCapture();
}

int dvrDeviceRegistry::Stop(const dvrCommandArgs&) { return StopCapture(); }

// RouteSetLine chooses the handler; board and camera lines name their object in parameter 2,
// looked up by name or contained text, and user lines go whole to the user list.
int dvrDeviceRegistry::Set(const dvrCommandArgs& args) {
  dvrSetRouter router;
  router.board = [this](const dvrCommandArgs& a) {
    std::shared_ptr<dvrBoard> b = boards_.FindByName(a.P(1));
    return b ? b->SetSetting(a) : NamesNothing(a, dvrNamed::Board, a.P(1));
  };
  router.camera = [this](const dvrCommandArgs& a) {
    std::shared_ptr<dvrCamera> c = cameras_.FindByName(a.P(1));
    return c ? c->SetSetting(a) : NamesNothing(a, dvrNamed::Camera, a.P(1));
  };
  router.user = [this](const dvrCommandArgs& a) { return users_.SetLine(a); };
  return RouteSetLine(args, router);
}

int dvrDeviceRegistry::Refresh(const dvrCommandArgs&) {
  for (auto& b : boards_.GetArray()) b->Poll();
  return 1;
}

int dvrDeviceRegistry::Logout(const dvrCommandArgs&) { return users_.Logout(); }

int dvrDeviceRegistry::RemoveBoardCameras(const dvrBoard* board) {
  // The cameras are gathered into a snapshot before any is deleted, so the deletions do not
  // disturb the iteration.
  for (auto& c : cameras_.CamerasOfBoard(board)) cameras_.Delete(c.get());
  return 1;
}

int dvrDeviceRegistry::StartCapture() {
  // All three steps run even when one fails, and capturing_ is set regardless, so a later Stop or
  // Start still stops whatever did start; the answer is 1 only when setup, board start and camera
  // start all succeed.
  const int camerasSetUp = cameras_.SetupAll();
  const int boardsStarted = boards_.StartAll();
  capturing_ = 1;
  return cameras_.StartAll() && boardsStarted && camerasSetUp;
}

int dvrDeviceRegistry::StopCapture() {
  // If the cameras do not stop, capturing_ stays 1 and the boards keep running, and the answer is
  // 0.
  if (!cameras_.StopAll()) return 0;
  capturing_ = 0;
  boards_.StopAll();
  return 1;
}

void CreateRegistry() {
  // A second call keeps the existing registry.
  if (g_registry) return;
  g_registry = new dvrDeviceRegistry;
}

void DestroyRegistry() {
  dvrDeviceRegistry* r = g_registry;
  // A server's login check or connection reads g_registry until its board has ended it.
  if (r) r->EndDevices();
  g_registry = nullptr;
  // Lookups through g_registry find null while the destructor runs; deleting a null pointer does
  // nothing.
  delete r;
}
