// The one registry of the recorder's devices: boards, cameras, users, whether capture runs, and
// the device command words. Reached through g_registry.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "capture/lists.h"
#include "core/users.h"

struct dvrCommandArgs;

class dvrDeviceRegistry {
 public:
  // Binds the device words (and Set, Refresh, Logout) into the interpreter when it exists.
  dvrDeviceRegistry();
  dvrDeviceRegistry(const dvrDeviceRegistry&) = delete;
  dvrDeviceRegistry& operator=(const dvrDeviceRegistry&) = delete;
  // Stops capture, unbinds the words, deletes every camera, then every board, then the users.
  ~dvrDeviceRegistry();
  // Stops capture, unbinds the words, deletes every camera, then every board: the threads of
  // boards and cameras, which find the registry through g_registry, have ended when it returns.
  void EndDevices();

  // The device words; each answers 1 for success and 0 for failure.
  int SeekCards(const dvrCommandArgs& args);
  int AddAllCards(const dvrCommandArgs& args);
  int AddAllCameras(const dvrCommandArgs& args);
  int AddCard(const dvrCommandArgs& args);
  int DelCard(const dvrCommandArgs& args);
  int DelCards(const dvrCommandArgs& args);
  int DIOTest(const dvrCommandArgs& args);
  int AddCamera(const dvrCommandArgs& args);
  int DelCamera(const dvrCommandArgs& args);
  int DelCameras(const dvrCommandArgs& args);
  int AddUser(const dvrCommandArgs& args);
  int DelUser(const dvrCommandArgs& args);
  int DelUsers(const dvrCommandArgs& args);
  int Dome(const dvrCommandArgs& args);
  int Start(const dvrCommandArgs& args);
  int Stop(const dvrCommandArgs& args);
  int Set(const dvrCommandArgs& args);
  int Refresh(const dvrCommandArgs& args);
  int Logout(const dvrCommandArgs& args);

  // Lookups: exact name first, then the first name containing the text; empty finds nothing.
  std::shared_ptr<dvrCamera> FindCamera(std::string_view text) const { return cameras_.FindByName(text); }
  std::shared_ptr<dvrBoard> FindBoard(std::string_view text) const { return boards_.FindByName(text); }
  // Snapshots in list order.
  std::vector<std::shared_ptr<dvrCamera>> GetCameras() const { return cameras_.GetArray(); }
  std::vector<std::shared_ptr<dvrBoard>> GetBoards() const { return boards_.GetArray(); }
  std::vector<std::shared_ptr<dvrUser>> GetUsers() const { return users_.GetUsers(); }
  std::vector<std::shared_ptr<dvrCamera>> CamerasOfBoard(const dvrBoard* board) const {
    return cameras_.CamerasOfBoard(board);
  }

  dvrBoardList& Boards() { return boards_; }
  dvrCameraList& Cameras() { return cameras_; }
  dvrUserList& Users() { return users_; }
  std::shared_ptr<dvrUser> GetCurrentUser() const { return users_.GetCurrentUser(); }

  int RemoveBoardCameras(const dvrBoard* board);
  int StartCapture();
  int StopCapture();
  int IsCapturing() const { return capturing_.load(); }

  // The alarm inputs read by the last DIOTest: four groups of four.
  int GetDioResult(int i) const { return (i >= 0 && i < 16) ? dioStates_[i] : 0; }

  // Pause used by DIOTest between polls (milliseconds); tests shorten it.
  void SetDioPauseMs(unsigned ms) { dioPauseMs_ = ms; }

 private:
  void BindWords();
  void UnbindWords();

  dvrBoardList boards_;
  dvrCameraList cameras_;
  dvrUserList users_;
  std::atomic<int> capturing_{0};
  int dioStates_[16] = {};
  unsigned dioPauseMs_ = 250;
  bool bound_ = false;
};

extern dvrDeviceRegistry* g_registry;

// The start and stop sequence's hooks.
void CreateRegistry();
void DestroyRegistry();
