// ComArT2D: the HiCap family's library, one export per operation and board model. Our own
// simulated library (platform/board_sim.h describes the hardware behind it).
//
// Result conventions: functions whose names carry dw_ succeed with 0, those with bl_ with a
// non-zero answer, no_ functions answer nothing. Every export addresses board 0, and works only
// when board 0 is of its own model; the search works under every prefix.
#pragma once
#include <cstdint>

// The search record: word 0 the number of boards, word 1 the board type of board 0.
constexpr int COMART2D_SEARCH_WORDS = 17;
constexpr int COMART2D_DETAIL_WORDS = 16;
constexpr int COMART2D_INPUTS = 16;
// Search statuses other than 0.
constexpr uint32_t COMART2D_NO_CARD = 31;
constexpr uint32_t COMART2D_KERNEL_FAILED = 32;
constexpr uint32_t COMART2D_BAD_DRIVER = 33;

extern "C" {

// Every model. sizeCodes: one per input, 0 (not captured), 1 full, 2 half height, 3 half size.
// videoFormat: 0 PAL, 1 NTSC. The address a wait gives stays valid and unchanged until the
// picture is unlocked.
#define DVR_COMART2D_COMMON(P)                                                                     \
  uint32_t P##_dw_CArTBDSearch(int32_t* record);                                                   \
  uint32_t P##_dw_CArTBDDetailInfo(int32_t board, int32_t* record);                                \
  uint32_t P##_dw_BoardOpen(int32_t videoFormat, int32_t board, const int32_t* sizeCodes);         \
  void P##_no_BoardClose(void);                                                                    \
  uint32_t P##_dw_BoardInitEx(int32_t acFilter);                                                   \
  int32_t P##_bl_CAPTUREFRAME_CONTROL(int32_t engine, int32_t delay);                              \
  uint32_t P##_dw_CaptureVideoTransferON(void);                                                    \
  void P##_no_CaptureVideoTransferOFF(void);                                                       \
  uint32_t P##_dw_LockWait4GetImageAddr(int32_t input, uint8_t** address);                         \
  void P##_no_UnLockWait4GetImageAddr(int32_t input);                                              \
  void P##_no_CancelLockWait4GetImageAddr(int32_t input);                                          \
  int32_t P##_bl_CAMERA_SIGNAL(int32_t* presence);                                                 \
  int32_t P##_bl_DIGITALIN_SIGNAL(int32_t* states);                                                \
  int32_t P##_bl_DIGITALOUT_SIGNAL(int32_t bits);                                                  \
  int32_t P##_bl_WDOGEnable(int32_t seconds);                                                      \
  int32_t P##_bl_WDOGDisable(void);                                                                \
  int32_t P##_bl_BRIGHTNESSControl(int32_t input, int32_t value);                                  \
  int32_t P##_bl_CONTRASTControl(int32_t input, int32_t value);                                    \
  int32_t P##_bl_SHARPNESSControl(int32_t input, int32_t value);                                   \
  int32_t P##_bl_HUEControl(int32_t input, int32_t value);                                         \
  uint32_t P##_dw_HWIDRead(void);

// The slice words of one engine: one per input of the engine, 100 = every picture.
#define DVR_COMART2D_SLICE(P) int32_t P##_bl_CaptureGroupSliceCtrl(int32_t engine, const int32_t* words);
#define DVR_COMART2D_TVOUT(P) int32_t P##_bl_TVOUT(int32_t input);
#define DVR_COMART2D_SHAPE(P) \
  uint32_t P##_dw_LiveVideoShape(int32_t board, int32_t input, int32_t x, int32_t y);

DVR_COMART2D_COMMON(HICAP25)
DVR_COMART2D_SLICE(HICAP25)
DVR_COMART2D_TVOUT(HICAP25)
DVR_COMART2D_COMMON(HICAP50)
DVR_COMART2D_SLICE(HICAP50)
DVR_COMART2D_TVOUT(HICAP50)
DVR_COMART2D_COMMON(HICAP100)
DVR_COMART2D_SLICE(HICAP100)
DVR_COMART2D_TVOUT(HICAP100)
DVR_COMART2D_COMMON(HICAP200)
DVR_COMART2D_SLICE(HICAP200)
DVR_COMART2D_TVOUT(HICAP200)
DVR_COMART2D_COMMON(MIS8n16)
DVR_COMART2D_SLICE(MIS8n16)
DVR_COMART2D_SHAPE(MIS8n16)
DVR_COMART2D_COMMON(MID8n16)
DVR_COMART2D_SHAPE(MID8n16)

}  // extern "C"
