// The registry's board list and camera list, and the factories that build their members.
// Members are shared: a reader on another thread takes a snapshot (copies of the pointers under
// the list's mutex), so a deletion never frees what that reader still uses.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class dvrBoard;
class dvrCamera;

// Families and models whose classes live elsewhere register their constructors here.
using dvrBoardFactory = std::function<std::shared_ptr<dvrBoard>()>;
using dvrCameraFactory = std::function<std::shared_ptr<dvrCamera>(std::shared_ptr<dvrBoard> board, int frameRate)>;
void RegisterBoardFamily(int familyCode, dvrBoardFactory factory);
void RegisterCameraModel(int modelCode, dvrCameraFactory factory);
void UnregisterBoardFamily(int familyCode);
void UnregisterCameraModel(int modelCode);
// The board of a family, constructed only (nothing opened); null for an unknown family.
std::shared_ptr<dvrBoard> MakeBoard(int familyCode);
// The camera of a model; null for a model no class serves.
std::shared_ptr<dvrCamera> MakeCamera(int modelCode, std::shared_ptr<dvrBoard> board, int frameRate);

class dvrBoardList {
 public:
  static constexpr int kMax = 256;

  dvrBoardList() = default;
  dvrBoardList(const dvrBoardList&) = delete;
  dvrBoardList& operator=(const dvrBoardList&) = delete;
  ~dvrBoardList();

  // Exact name first, then the first name containing the text; an empty text finds nothing.
  std::shared_ptr<dvrBoard> FindByName(std::string_view text) const;
  // Equal ignoring case; an empty text finds nothing.
  std::shared_ptr<dvrBoard> FindEqualNoCase(std::string_view text) const;
  std::vector<std::shared_ptr<dvrBoard>> GetArray() const;
  int GetCount() const;
  int Contains(const dvrBoard* board) const;

  int ProbeFamily(int familyCode);
  // 1 when a board was created, opened, appended and named. Refuses (0, logged) an unknown
  // family, an empty name, a name already used (ignoring case) and a full list.
  int CreateBoard(int familyCode, std::string_view name);
  int DeleteAll(int flag);
  // Deletes the board whose name equals the text ignoring case.
  int Delete(std::string_view name);
  int Delete(const dvrBoard* board);
  // Starts the boards in order; at the first failure the boards started so far are stopped
  // again and the failing board is named in the log.
  int StartAll();
  int StopAll();

 private:
  int IndexOfNoCase(std::string_view name) const;  // under mutex_
  mutable std::mutex mutex_;
  std::shared_ptr<dvrBoard> boards_[kMax];
  int count_ = 0;
};

class dvrCameraList {
 public:
  static constexpr int kMax = 256;

  dvrCameraList() = default;
  dvrCameraList(const dvrCameraList&) = delete;
  dvrCameraList& operator=(const dvrCameraList&) = delete;
  ~dvrCameraList();

  // Exact identifier first, then the first identifier containing the text; empty finds nothing.
  std::shared_ptr<dvrCamera> FindByName(std::string_view text) const;
  // The identifier equal to the text (case-sensitive).
  std::shared_ptr<dvrCamera> FindExact(std::string_view text) const;
  std::vector<std::shared_ptr<dvrCamera>> GetArray() const;
  int GetCount() const;
  // The cameras attached to a board, in list order (the caller's own copy).
  std::vector<std::shared_ptr<dvrCamera>> CamerasOfBoard(const dvrBoard* board) const;

  // 1 when a camera was created and appended. A model that no class serves creates nothing and
  // gives 0 (logged); so do an empty or already used identifier and a full list.
  int CreateCamera(int modelCode, int input, std::string_view id, std::shared_ptr<dvrBoard> board, int frameRate);
  int DeleteAll(int flag);
  // Deletes the camera whose identifier equals the text exactly.
  int Delete(std::string_view id);
  int Delete(const dvrCamera* camera);
  int SetupAll();
  int StartAll();
  int StopAll();

 private:
  // Takes a camera out of the list and retires it (outside the list's mutex).
  mutable std::mutex mutex_;
  std::shared_ptr<dvrCamera> cameras_[kMax];
  int count_ = 0;
};
