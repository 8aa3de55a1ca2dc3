/*
 * Keeps a process-wide table of board and camera factories keyed by family or model code, filled
 * with the built-in constructors on first use and changeable through the register calls. MakeBoard
 * and MakeCamera copy a factory out under the table's mutex and call it outside. Each list holds
 * shared pointers in a fixed array of kMax with a count, guarded by its own mutex, and its lookups
 * return shared pointers. GetArray gives a snapshot that the StartAll, StopAll and SetupAll loops
 * walk without holding the lock. Creation checks capacity and duplicates under the lock, builds
 * and opens or attaches outside it, then checks capacity again before appending; deletion moves
 * the member out, shifts the rest down to keep order, and finishes the member off after the lock
 * is released.
 */
#include "capture/lists.h"

#include <map>

#include "capture/board.h"
#include "capture/board_cameras.h"
#include "capture/camera.h"
#include "capture/hicap_board.h"
#include "capture/http_board.h"
#include "capture/network_camera.h"
#include "capture/usbcap_board.h"
#include "capture/xecap_board.h"
#include "core/system.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

constexpr int kSnapshotFrameRate = 25;

// The constructor seeds the built-in families and models; a later Register call with the same code
// replaces the seeded entry.
struct Factories {
  std::mutex mutex;
  std::map<int, dvrBoardFactory> boards;
  std::map<int, dvrCameraFactory> cameras;
  Factories() {
    boards[kFamilyNull] = [] { return std::make_shared<dvrBoard>(); };
    cameras[kModelGeneric] = [](std::shared_ptr<dvrBoard> board, int frameRate) {
      return std::make_shared<dvrCamera>(std::move(board), frameRate, 1);
    };
    boards[kFamilyHiCap] = [] { return std::make_shared<dvrHiCapBoard>(); };
    boards[kFamilyXeCap] = [] { return std::make_shared<dvrXeCapBoard>(); };
    boards[kFamilyUSBCap] = [] { return std::make_shared<dvrUSBCapBoard>(); };
    cameras[kModelHiCap] = [](std::shared_ptr<dvrBoard> board, int frameRate) {
      return std::make_shared<dvrHiCapCamera>(std::move(board), frameRate);
    };
    cameras[kModelXeCap] = [](std::shared_ptr<dvrBoard> board, int frameRate) {
      return std::make_shared<dvrXeCapCamera>(std::move(board), frameRate);
    };
    cameras[kModelUSBCap] = [](std::shared_ptr<dvrBoard> board, int frameRate) {
      return std::make_shared<dvrUSBCapCamera>(std::move(board), frameRate);
    };
    cameras[kModelSquare] = [](std::shared_ptr<dvrBoard> board, int frameRate) {
      return std::make_shared<dvrSquareCamera>(std::move(board), frameRate);
    };
    boards[kFamilyHttp] = [] { return std::make_shared<dvrHttpBoard>(); };
    // Snapshot cameras start at 25 pictures a second whatever rate the add line carried; the
    // settings script's "framerate" line comes after and sets their own.
    cameras[kModelAxis] = [](std::shared_ptr<dvrBoard> board, int) {
      return std::make_shared<dvrAxisCamera>(std::move(board), kSnapshotFrameRate);
    };
    cameras[kModelURL] = [](std::shared_ptr<dvrBoard> board, int) {
      return std::make_shared<dvrURLCamera>(std::move(board), kSnapshotFrameRate);
    };
  }
};

// A function-local static is built once, on the first call, with thread-safe initialisation, so
// the built-ins are present before any Register call can replace or erase them.
Factories& TheFactories() {
  static Factories f;
  return f;
}

std::string Esc(std::string_view s) { return dvr::EscapeControl(s); }

}  // namespace

// Replaces any factory already under this code, a built-in one included.
void RegisterBoardFamily(int familyCode, dvrBoardFactory factory) {
  auto& f = TheFactories();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.boards[familyCode] = std::move(factory);
}

void RegisterCameraModel(int modelCode, dvrCameraFactory factory) {
  auto& f = TheFactories();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.cameras[modelCode] = std::move(factory);
}

// Erasing a code that was never registered does nothing.
void UnregisterBoardFamily(int familyCode) {
  auto& f = TheFactories();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.boards.erase(familyCode);
}

void UnregisterCameraModel(int modelCode) {
  auto& f = TheFactories();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.cameras.erase(modelCode);
}

// The factory is copied out so that it runs without the table's mutex held; a factory that itself
// registered or made something would otherwise deadlock on the non-recursive std::mutex.
std::shared_ptr<dvrBoard> MakeBoard(int familyCode) {
  dvrBoardFactory make;
  {
    auto& f = TheFactories();
    std::lock_guard<std::mutex> lock(f.mutex);
    auto it = f.boards.find(familyCode);
    if (it == f.boards.end()) return nullptr;
    make = it->second;
  }
  // An empty std::function that was registered gives null here instead of throwing
  // bad_function_call.
  return make ? make() : nullptr;
}

std::shared_ptr<dvrCamera> MakeCamera(int modelCode, std::shared_ptr<dvrBoard> board, int frameRate) {
  dvrCameraFactory make;
  {
    auto& f = TheFactories();
    std::lock_guard<std::mutex> lock(f.mutex);
    auto it = f.cameras.find(modelCode);
    if (it == f.cameras.end()) return nullptr;
    make = it->second;
  }
  return make ? make(std::move(board), frameRate) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Board list

dvrBoardList::~dvrBoardList() { DeleteAll(0); }

// Two passes, so an exact match wins over an earlier partial one: with "Front door" listed before
// "Front", searching "Front" gives "Front".
std::shared_ptr<dvrBoard> dvrBoardList::FindByName(std::string_view text) const {
  if (text.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count_; ++i)
    if (boards_[i]->GetName() == text) return boards_[i];
  for (int i = 0; i < count_; ++i)
    if (boards_[i]->GetName().find(text) != std::string::npos) return boards_[i];
  return nullptr;
}

// Takes no lock: every caller already holds mutex_.
int dvrBoardList::IndexOfNoCase(std::string_view name) const {
  if (name.empty()) return -1;
  for (int i = 0; i < count_; ++i)
    if (dvr::EqualsNoCase(boards_[i]->GetName(), name)) return i;
  return -1;
}

std::shared_ptr<dvrBoard> dvrBoardList::FindEqualNoCase(std::string_view text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int i = IndexOfNoCase(text);
  return i < 0 ? nullptr : boards_[i];
}

// Copies the shared pointers, so a board stays alive for the caller even if a concurrent Delete
// takes it out of the list.
std::vector<std::shared_ptr<dvrBoard>> dvrBoardList::GetArray() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::shared_ptr<dvrBoard>>(boards_, boards_ + count_);
}

int dvrBoardList::GetCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

// Compares addresses only; a board with the same name but another address is not contained.
int dvrBoardList::Contains(const dvrBoard* board) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count_; ++i)
    if (boards_[i].get() == board) return 1;
  return 0;
}

// Only these five codes are probed; a family registered under any other code gives 0 here even
// though MakeBoard could build it.
int dvrBoardList::ProbeFamily(int familyCode) {
  switch (familyCode) {
    case kFamilyHiCap:
    case kFamilyXeCap:
    case kFamilyUSBCap:
    case kFamilyNull:
    case kFamilyHttp:
      break;
    default:
      return 0;
  }
  std::shared_ptr<dvrBoard> board = MakeBoard(familyCode);
  if (!board) return 0;
  // Constructed only: its destructor sees a board that was never opened.
  board->MarkProbeOnly();
  return board->Probe() ? 1 : 0;
}

int dvrBoardList::CreateBoard(int familyCode, std::string_view name) {
  // The duplicate test and the stored name use the cut text, so two long names that agree in their
  // first 31 bytes count as the same board.
  const std::string cut(dvr::CutUtf8(name, 31));
  if (cut.empty()) {
    dvr::Logf("%s", Tr("A board needs a name.").c_str());
    return 0;
  }
  // A control character would reach the settings script raw and the log as a second line.
  if (dvr::HasControlChar(name)) {
    dvr::Logf(Tr("Board %s not added: a board name may not hold control characters.").c_str(), Esc(name).c_str());
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ >= kMax) {
      dvr::Logf(Tr("Board %s not added: the board list is full.").c_str(), Esc(cut).c_str());
      return 0;
    }
    if (IndexOfNoCase(cut) >= 0) {
      dvr::Logf(Tr("Board %s not added: a board of that name exists.").c_str(), Esc(cut).c_str());
      return 0;
    }
  }
  std::shared_ptr<dvrBoard> board = MakeBoard(familyCode);
  if (!board) {
    dvr::Logf(Tr("Board %s not added: board type %d is not available.").c_str(), Esc(cut).c_str(), familyCode);
    return 0;
  }
  if (!board->Open()) {
    dvr::Logf(Tr("Board %s could not be opened.").c_str(), Esc(cut).c_str());
    return 0;
  }
  board->MarkOpened();
  board->SetName(cut);
  std::lock_guard<std::mutex> lock(mutex_);
  // The lock was released while the board was built and opened, so another thread may have filled
  // the list or taken the name meanwhile. A board refused here is released when the function
  // returns.
  if (count_ >= kMax || IndexOfNoCase(cut) >= 0) return 0;
  boards_[count_++] = std::move(board);
  return 1;
}

// A non-zero flag deletes nothing and gives 0; otherwise 1 only when at least one board was
// removed.
int dvrBoardList::DeleteAll(int flag) {
  if (flag) return 0;
  std::vector<std::shared_ptr<dvrBoard>> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count_; ++i) gone.push_back(std::move(boards_[i]));
    count_ = 0;
  }
  // Destroyed in list order, outside the lock (a destructor may take its time).
  for (auto& b : gone) b.reset();
  return gone.empty() ? 0 : 1;
}

// Holding the board in gone means its last list reference is dropped only when gone leaves scope,
// after the lock is released; snapshot holders keep it alive longer.
int dvrBoardList::Delete(std::string_view name) {
  std::shared_ptr<dvrBoard> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int i = IndexOfNoCase(name);
    if (i < 0) return 0;
    gone = std::move(boards_[i]);
    for (int k = i; k + 1 < count_; ++k) boards_[k] = std::move(boards_[k + 1]);
    --count_;
  }
  return 1;
}

int dvrBoardList::Delete(const dvrBoard* board) {
  std::shared_ptr<dvrBoard> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int i = 0;
    while (i < count_ && boards_[i].get() != board) ++i;
    if (i >= count_) return 0;
    gone = std::move(boards_[i]);
    for (int k = i; k + 1 < count_; ++k) boards_[k] = std::move(boards_[k + 1]);
    --count_;
  }
  return 1;
}

int dvrBoardList::StartAll() {
  // One board that cannot start (its reason logged by the board) must not stop the others recording.
  int all = 1;
  // Walks a snapshot, so each StartCapture runs without the list's mutex. Every board is tried,
  // and boards already started stay started when a later one fails.
  for (auto& b : GetArray()) {
    if (b->StartCapture()) continue;
    dvr::Logf(Tr("Board %s failed to start capture.").c_str(), Esc(b->GetName()).c_str());
    all = 0;
  }
  return all;
}

int dvrBoardList::StopAll() {
  for (auto& b : GetArray()) b->StopCapture();
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Camera list

dvrCameraList::~dvrCameraList() { DeleteAll(0); }

// Identifiers compare case-sensitively here, unlike board names.
std::shared_ptr<dvrCamera> dvrCameraList::FindByName(std::string_view text) const {
  if (text.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count_; ++i)
    if (cameras_[i]->GetId() == text) return cameras_[i];
  for (int i = 0; i < count_; ++i)
    if (cameras_[i]->GetId().find(text) != std::string::npos) return cameras_[i];
  return nullptr;
}

std::shared_ptr<dvrCamera> dvrCameraList::FindExact(std::string_view text) const {
  if (text.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count_; ++i)
    if (cameras_[i]->GetId() == text) return cameras_[i];
  return nullptr;
}

std::vector<std::shared_ptr<dvrCamera>> dvrCameraList::GetArray() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::shared_ptr<dvrCamera>>(cameras_, cameras_ + count_);
}

int dvrCameraList::GetCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

// Matches on the camera's board pointer; a null board gives an empty list.
std::vector<std::shared_ptr<dvrCamera>> dvrCameraList::CamerasOfBoard(const dvrBoard* board) const {
  std::vector<std::shared_ptr<dvrCamera>> out;
  if (!board) return out;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count_; ++i)
    if (cameras_[i]->GetBoard() == board) out.push_back(cameras_[i]);
  return out;
}

int dvrCameraList::CreateCamera(int modelCode, int input, std::string_view id, std::shared_ptr<dvrBoard> board,
                                int frameRate) {
  // The duplicate test and the stored identifier use the cut text; control characters are tested
  // on the full text.
  const std::string cut(dvr::CutUtf8(id, dvrCamera::kIdMax));
  if (cut.empty()) {
    dvr::Logf("%s", Tr("A camera needs an identifier.").c_str());
    return 0;
  }
  if (dvr::HasControlChar(id)) {
    dvr::Logf(Tr("Camera %s not added: a camera identifier may not hold control characters.").c_str(),
              Esc(id).c_str());
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ >= kMax) {
      dvr::Logf(Tr("Camera %s not added: the camera list is full.").c_str(), Esc(cut).c_str());
      return 0;
    }
    for (int i = 0; i < count_; ++i) {
      if (cameras_[i]->GetId() == cut) {
        dvr::Logf(Tr("Camera %s not added: a camera of that identifier exists.").c_str(), Esc(cut).c_str());
        return 0;
      }
    }
  }
  std::shared_ptr<dvrCamera> camera = MakeCamera(modelCode, board, frameRate);
  if (!camera) {
    dvr::Logf(Tr("Camera %s not added: camera model %d is not available.").c_str(), Esc(cut).c_str(), modelCode);
    return 0;
  }
  // Inputs count from 0 in code; the log shows input + 1. A camera that failed to attach is
  // retired before it is dropped.
  if (!camera->Attach(input)) {
    dvr::Logf(Tr("Camera %s not added: input %d is not free on its board.").c_str(), Esc(cut).c_str(), input + 1);
    camera->Retire();
    return 0;
  }
  // Only the two snapshot models are set up at creation; other models are set up by a later
  // SetupAll.
  if (modelCode == kModelAxis || modelCode == kModelURL) camera->Setup();
  camera->SetId(cut);
  std::lock_guard<std::mutex> lock(mutex_);
  // Capacity is checked again because the lock was released while the camera was built and
  // attached.
  if (count_ >= kMax) return 0;
  cameras_[count_++] = std::move(camera);
  return 1;
}

// A non-zero flag deletes nothing. Each camera is retired and released outside the lock, in list
// order.
int dvrCameraList::DeleteAll(int flag) {
  if (flag) return 0;
  std::vector<std::shared_ptr<dvrCamera>> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count_; ++i) gone.push_back(std::move(cameras_[i]));
    count_ = 0;
  }
  for (auto& c : gone) {
    c->Retire();
    c.reset();
  }
  return gone.empty() ? 0 : 1;
}

int dvrCameraList::Delete(std::string_view id) {
  std::shared_ptr<dvrCamera> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int i = 0;
    while (i < count_ && cameras_[i]->GetId() != id) ++i;
    // The search runs first, but an empty identifier deletes nothing even when a camera's
    // identifier is empty.
    if (id.empty() || i >= count_) return 0;
    gone = std::move(cameras_[i]);
    for (int k = i; k + 1 < count_; ++k) cameras_[k] = std::move(cameras_[k + 1]);
    --count_;
  }
  // Retire runs after the lock is released, so it does not block list readers.
  gone->Retire();
  return 1;
}

int dvrCameraList::Delete(const dvrCamera* camera) {
  std::shared_ptr<dvrCamera> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int i = 0;
    while (i < count_ && cameras_[i].get() != camera) ++i;
    if (i >= count_) return 0;
    gone = std::move(cameras_[i]);
    for (int k = i; k + 1 < count_; ++k) cameras_[k] = std::move(cameras_[k + 1]);
    --count_;
  }
  gone->Retire();
  return 1;
}

// Walks a snapshot so that each Setup runs without the list's mutex.
int dvrCameraList::SetupAll() {
  // One camera that cannot be set up keeps none of the others from recording.
  int result = 1;
  for (auto& c : GetArray()) {
    if (c->Setup()) continue;
    dvr::Logf(Tr("Camera %s init failed!").c_str(), Esc(c->GetId()).c_str());
    result = 0;
  }
  return result;
}

// Stops at the first camera that fails: earlier cameras stay started and later ones are not tried.
int dvrCameraList::StartAll() {
  for (auto& c : GetArray())
    if (!c->StartCapture()) return 0;
  return 1;
}

// Stops at the first camera that fails to stop; the cameras after it are not stopped.
int dvrCameraList::StopAll() {
  for (auto& c : GetArray())
    if (!c->StopCapture()) return 0;
  return 1;
}
