// A test-board camera for the camera-view tests: both sizes of the board as resolution choices
// (0: 352 x 288, 1: 704 x 576) in UYVY, as the board models build them.
#pragma once
#include <memory>
#include <string>

#include "capture/board.h"
#include "capture/camera.h"
#include "core/interpreter.h"

namespace dvrviewtest {

class TestBoardCamera : public dvrCamera {
 public:
  explicit TestBoardCamera(std::shared_ptr<dvrBoard> board) : dvrCamera(std::move(board), 25) {
    BuildResolutionChoices();
    GetSettings()->AddChoice("352 x 288", 0);
    GetSettings()->AddChoice("704 x 576", 1);
    AddSize(352, 288);
    AddSize(704, 576);
    BuildFormatChoices();
    GetSettings()->AddChoice("UYVY", 0);
    AddFormat(DVR_PIXEL_UYVY);
    SetResolution(0);
    SetFormat(0);
  }
};

// Identifier "cam" on input 0 of a fresh test board, set up at the given resolution choice.
inline std::shared_ptr<dvrCamera> MakeCamera(int resolution = 0, int frameRate = 25) {
  auto board = std::make_shared<dvrBoard>();
  board->SeedPattern(7);
  auto camera = std::make_shared<TestBoardCamera>(board);
  camera->Attach(0);
  camera->SetId("cam");
  camera->GetSettings()->SetInt("resolution", resolution);
  camera->GetSettings()->SetInt("framerate", frameRate);
  camera->Setup();
  return camera;
}

inline dvrCommandArgs Line(const std::string& text) {
  dvrCommandArgs a;
  dvrCommandInterpreter::Tokenize(text, a);
  return a;
}

}  // namespace dvrviewtest
