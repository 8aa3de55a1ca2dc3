// A test board whose cameras take their size from a resolution choice: 0 gives 352 x 288 and
// 1 gives 704 x 576 (the test board's own cameras are always 352 x 288).
#pragma once
#include <memory>

#include "capture/board.h"
#include "capture/camera.h"
#include "capture/lists.h"

namespace dvrtest {

inline constexpr int kSizedFamily = 233;
inline constexpr int kSizedModel = 234;

class SizedBoard : public dvrBoard {
 public:
  int GetCameraModel(int) override { return kSizedModel; }
};

class SizedCamera : public dvrCamera {
 public:
  SizedCamera(std::shared_ptr<dvrBoard> board, int rate) : dvrCamera(std::move(board), rate, 1) {
    dvrCamera::BuildResolutionChoices();
  }
};

inline void RegisterSizedCameras() {
  RegisterBoardFamily(kSizedFamily, [] { return std::make_shared<SizedBoard>(); });
  RegisterCameraModel(kSizedModel, [](std::shared_ptr<dvrBoard> b, int rate) {
    return std::make_shared<SizedCamera>(std::move(b), rate);
  });
}

inline void UnregisterSizedCameras() {
  UnregisterBoardFamily(kSizedFamily);
  UnregisterCameraModel(kSizedModel);
}

}  // namespace dvrtest
