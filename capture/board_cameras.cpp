/*
 * Defines the HiCap, XeCap, USBCap and square-pixel camera models on top of dvrCamera. Each
 * constructor sets the frame rate, registers the sizes and formats the model offers, picks a
 * default and seeds picture settings. The HiCap, XeCap and square-pixel sizes follow the board's
 * video standard, which counts as PAL when it is 1. Grabs go through the board's GetImage into the
 * camera's buffers, and HiCap and XeCap grey the picture when "bw" is set. No-switch settings
 * reach the board only after the camera accepted the line, and each destructor stops capture so
 * the capture thread stops calling the model's Grab.
 */
#include "capture/board_cameras.h"

#include <cstdio>

#include "capture/hicap_board.h"
#include "capture/image_buffers.h"
#include "capture/xecap_board.h"
#include "core/interpreter.h"
#include "core/setting_table.h"
#include "core/system.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

struct PictureDefaults {
  // The fields follow the order of the constructors' brace lists; {118, 118, 128, 128, 95} gives a
  // HiCap camera compress 95.
  int brightness, contrast, sharpness, color, compress;
};

void SetPictureDefaults(dvrSettingTable* t, const PictureDefaults& d) {
  t->SetInt("brightness", d.brightness);
  t->SetInt("contrast", d.contrast);
  t->SetInt("sharpness", d.sharpness);
  t->SetInt("color", d.color);
  t->SetInt("compress", d.compress);
}

std::string SizeLabel(int width, int height) {
  char label[32];
  // The width and height 352 and 288 give the label "352 x 288".
  snprintf(label, sizeof label, "%d x %d", width, height);
  return label;
}

void AddSizeChoice(dvrSettingTable* t, int value, int width, int height) { t->AddChoice(SizeLabel(width, height), value); }

bool BoardIsPal(dvrCamera& camera) {
  dvrBoard* board = camera.GetBoard();
  // Without a board, the camera's own stored standard decides; any value but 1 gives NTSC sizes.
  return (board ? board->GetVideoStandard() : camera.GetInput().videoStandard.load()) == 1;
}

// A board grab into the buffers, made grey when "bw" is set.
int GrabFromBoard(dvrCamera& camera) {
  // newFrame is cleared before anything can fail, so every early return leaves it 0.
  camera.GetStatistics().newFrame = 0;
  dvrImageBuffers* buffers = camera.GetImage();
  dvrBoard* board = camera.GetBoard();
  if (!buffers || !board) return 0;
  if (!board->GetImage(camera.GetInput().input.load(), buffers)) return 0;
  // The picture is greyed only after the board delivered it.
  if (camera.GetSettings()->GetInt("bw")) buffers->RemoveColour();
  return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// HiCap camera

dvrHiCapCamera::dvrHiCapCamera(std::shared_ptr<dvrBoard> board, int frameRate) : dvrCamera(std::move(board), frameRate) {
  SetFrameRate(frameRate);
  BuildResolutionChoices();
  BuildFormatChoices();
  dvrSettingTable* t = GetSettings();
  t->AddEntry("nosw", Tr("No switching"), kSetCheck, kFlagSaveInt);
  SetPictureDefaults(t, {118, 118, 128, 128, 95});
  t->AddEntry("bw", Tr("B/W camera"), kSetCheck, kFlagSaveInt);
}

dvrHiCapCamera::~dvrHiCapCamera() {
  // The capture thread calls this model's Grab: it ends before the model is gone.
  StopCapture();
}

void dvrHiCapCamera::BuildResolutionChoices() {
  dvrCamera::BuildResolutionChoices();
  const bool pal = BoardIsPal(*this);
  // Each of the three sizes is added as a labelled choice and as a size at the same index, so
  // choice r selects size r; SetResolution(2) then picks the third.
  for (int r = 0; r < 3; ++r) {
    AddSizeChoice(GetSettings(), r, dvrHiCapBoard::WidthOf(r), dvrHiCapBoard::HeightOf(r, pal));
    AddSize(dvrHiCapBoard::WidthOf(r), dvrHiCapBoard::HeightOf(r, pal));
  }
  SetResolution(2);
}

// The board opens with its current standard at every start: the sizes follow it, under the same
// choice, or every picture of the new size would be refused.
void dvrHiCapCamera::FollowVideoStandard() {
  dvrBoard* board = GetBoard();
  if (!board) return;
  const int standard = board->GetVideoStandard();
  // The exchange stores the new standard and returns the old one; an unchanged standard skips the
  // work. On a change, each size and label is replaced in place, so the chosen index stays and
  // only its dimensions move.
  if (GetInput().videoStandard.exchange(standard) == standard) return;
  const bool pal = standard == 1;
  const int record = GetSettings()->FindKey("resolution");
  for (int r = 0; r < 3; ++r) {
    ReplaceSize(r, dvrHiCapBoard::WidthOf(r), dvrHiCapBoard::HeightOf(r, pal));
    GetSettings()->SetChoiceLabel(record, r, SizeLabel(dvrHiCapBoard::WidthOf(r), dvrHiCapBoard::HeightOf(r, pal)));
  }
}

void dvrHiCapCamera::BuildFormatChoices() {
  dvrCamera::BuildFormatChoices();
  GetSettings()->AddChoice("UYVY", 0);
  AddFormat(DVR_PIXEL_UYVY);
  SetFormat(0);
}

int dvrHiCapCamera::Grab() {
  // NoteSignal runs after every grab, failed or not, so a lost signal is reported even while grabs
  // fail.
  const int grabbed = GrabFromBoard(*this);
  NoteSignal();
  return grabbed;
}

void dvrHiCapCamera::NoteSignal() {
  dvrBoard* board = GetBoard();
  if (!board) return;
  const int present = board->HasSignal(GetInput().input.load()) ? 1 : 0;
  // Only a change of the stored signal state logs, so a long outage gives one line when it starts
  // and one when it ends.
  if (signal_.exchange(present) == present) return;
  const std::string id = dvr::EscapeControl(GetId());
  if (present)
    dvr::Logf(Tr("Camera %s has its signal again.").c_str(), id.c_str());
  else
    dvr::Logf(Tr("Camera %s lost its signal.").c_str(), id.c_str());
}

int dvrHiCapCamera::SetSetting(const dvrCommandArgs& args) {
  // The board follows the value the camera took, so a refused line changes neither.
  if (!dvrCamera::SetSetting(args)) return 0;
  // Only an "int" line for "nosw", compared without case, reaches the board, and only when the
  // board is a HiCap board.
  if (dvr::EqualsNoCase(args.P(3), "int") && dvr::EqualsNoCase(args.P(2), "nosw")) {
    if (auto* board = dynamic_cast<dvrHiCapBoard*>(GetBoard()))
      board->SetNoSwitch(GetInput().input.load(), GetSettings()->GetInt("nosw"));
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// XeCap camera

dvrXeCapCamera::dvrXeCapCamera(std::shared_ptr<dvrBoard> board, int frameRate) : dvrCamera(std::move(board), frameRate) {
  SetFrameRate(frameRate);
  BuildResolutionChoices();
  BuildFormatChoices();
  dvrSettingTable* t = GetSettings();
  t->AddEntry("nosw1", Tr("No switching (output 1)"), kSetCheck, kFlagSaveInt);
  t->AddEntry("nosw2", Tr("No switching (output 2)"), kSetCheck, kFlagSaveInt);
  SetPictureDefaults(t, {128, 128, 128, 128, 40});
  t->AddEntry("bw", Tr("B/W camera"), kSetCheck, kFlagSaveInt);
}

dvrXeCapCamera::~dvrXeCapCamera() { StopCapture(); }

// A PAL camera is capped at 25 pictures a second and any other standard at 30.
int dvrXeCapCamera::GetMaxFrameRate() { return GetInput().videoStandard.load() == 1 ? 25 : 30; }

void dvrXeCapCamera::BuildResolutionChoices() {
  dvrCamera::BuildResolutionChoices();
  const bool pal = BoardIsPal(*this);
  // Choice r again maps to size r; SetResolution(7) selects the eighth size.
  for (int r = 0; r < dvrXeCapBoard::kSizes; ++r) {
    AddSizeChoice(GetSettings(), r, dvrXeCapBoard::WidthOf(r), dvrXeCapBoard::HeightOf(r, pal));
    AddSize(dvrXeCapBoard::WidthOf(r), dvrXeCapBoard::HeightOf(r, pal));
  }
  SetResolution(7);
}

void dvrXeCapCamera::BuildFormatChoices() {
  dvrCamera::BuildFormatChoices();
  const std::pair<const char*, int> formats[] = {{"UYVY", DVR_PIXEL_UYVY}, {"Y41P", DVR_PIXEL_Y41P},
                                                 {"YUY2", DVR_PIXEL_YUY2}};
  // The choice index and the format code share one order, so choice 0 is UYVY, the default.
  for (int i = 0; i < 3; ++i) {
    GetSettings()->AddChoice(formats[i].first, i);
    AddFormat(formats[i].second);
  }
  SetFormat(0);
}

int dvrXeCapCamera::SetFormat(int choice) {
  const int result = dvrCamera::SetFormat(choice);
  const int code = GetFormatCode(GetSettings()->GetInt("format"));
  // Choosing UYVY clears the last logged code, so a later switch away logs again. The exchange
  // logs a non-UYVY format only while IsSettingUp holds and the code differs from the last one
  // logged: Y41P twice logs once, while Y41P then YUY2 logs twice.
  if (code == DVR_PIXEL_UYVY) {
    formatLogged_ = 0;
  } else if (IsSettingUp() && formatLogged_.exchange(code) != code) {
    dvr::Logf(Tr("Camera %s: pictures in format %s can be neither shown nor recorded; choose UYVY.").c_str(),
              dvr::EscapeControl(GetId()).c_str(), code == DVR_PIXEL_Y41P ? "Y41P" : "YUY2");
  }
  return result;
}

int dvrXeCapCamera::Grab() {
  // When the camera is not running, the board is not touched: newFrame is cleared and 0 returned.
  if (!IsRunning()) {
    GetStatistics().newFrame = 0;
    return 0;
  }
  return GrabFromBoard(*this);
}

int dvrXeCapCamera::SetSetting(const dvrCommandArgs& args) {
  // The board follows the value the camera took, so a refused line changes neither.
  if (!dvrCamera::SetSetting(args)) return 0;
  if (dvr::EqualsNoCase(args.P(3), "int")) {
    const std::string key = args.P(2);
    // "nosw1" maps to output 0 and "nosw2" to output 1; any other key gives -1 and leaves the
    // board alone.
    const int output = dvr::EqualsNoCase(key, "nosw1") ? 0 : dvr::EqualsNoCase(key, "nosw2") ? 1 : -1;
    auto* board = dynamic_cast<dvrXeCapBoard*>(GetBoard());
    if (output >= 0 && board) board->SetNoSwitch(output, GetInput().input.load(), GetSettings()->GetInt(key));
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------
// USBCap camera

dvrUSBCapCamera::dvrUSBCapCamera(std::shared_ptr<dvrBoard> board, int frameRate)
    : dvrCamera(std::move(board), frameRate) {
  // The device's sizes, without a "resolution" record: the camera always captures the first.
  AddSize(352, 288);
  AddSize(704, 288);
  AddSize(704, 576);
  AddFormat(DVR_PIXEL_UYVY);
  // Choice 0 is 352 x 288, the size this camera captures.
  SetResolution(0);
  SetFormat(0);
  SetFrameRate(frameRate);
  SetPictureDefaults(GetSettings(), {100, 148, 128, 128, 80});
  // The standard is copied once here; GetMaxFrameRate reads this copy.
  if (GetBoard()) GetInput().videoStandard = GetBoard()->GetVideoStandard();
}

dvrUSBCapCamera::~dvrUSBCapCamera() { StopCapture(); }

// Unlike the XeCap model, which needs exactly 1, any positive standard gives 25 here.
int dvrUSBCapCamera::GetMaxFrameRate() { return GetInput().videoStandard.load() > 0 ? 25 : 30; }

int dvrUSBCapCamera::Grab() {
  GetStatistics().newFrame = 0;
  dvrImageBuffers* buffers = GetImage();
  dvrBoard* board = GetBoard();
  if (!buffers || !board) return 0;
  // The board's result is folded to 0 or 1, and no "bw" greying is applied.
  return board->GetImage(GetInput().input.load(), buffers) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Square-pixel camera

dvrSquareCamera::dvrSquareCamera(std::shared_ptr<dvrBoard> board, int frameRate)
    : dvrCamera(std::move(board), frameRate) {
  SetFrameRate(frameRate);
  BuildResolutionChoices();
  BuildFormatChoices();
}

dvrSquareCamera::~dvrSquareCamera() { StopCapture(); }

void dvrSquareCamera::BuildResolutionChoices() {
  dvrCamera::BuildResolutionChoices();
  const bool pal = BoardIsPal(*this);
  // PAL gives 768 x 576 and 320 x 288, NTSC 640 x 480 and 320 x 240; choice 0, the full size, is
  // the default.
  const int sizes[2][2] = {{pal ? 768 : 640, pal ? 576 : 480}, {320, pal ? 288 : 240}};
  for (int r = 0; r < 2; ++r) {
    AddSizeChoice(GetSettings(), r, sizes[r][0], sizes[r][1]);
    AddSize(sizes[r][0], sizes[r][1]);
  }
  SetResolution(0);
}

void dvrSquareCamera::BuildFormatChoices() {
  dvrCamera::BuildFormatChoices();
  GetSettings()->AddChoice("BGR24", 0);
  AddFormat(DVR_PIXEL_BGR24);
  SetFormat(0);
}
