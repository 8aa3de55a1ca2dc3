// CAT3DI: the XeCap boards' library. Our own simulated library (platform/board_sim.h describes
// the hardware behind it).
//
// Every call but the search takes the board index first (only index 0 answers) and succeeds with
// CAT3DI_OK; anything else is a failure.
#pragma once
#include <cstdint>

constexpr int32_t CAT3DI_OK = 128;
// The search list: word 0 the number of boards, word 1 + i the model id of board i.
constexpr int CAT3DI_SEARCH_WORDS = 17;
// The information record: word 4 the hardware id, word 5 the channel count.
constexpr int CAT3DI_INFO_WORDS = 16;
constexpr int CAT3DI_IDLE_SLOT = 99;

extern "C" {

int32_t CAT3DI_BDSearch(int32_t* list);
// mode 2; videoFormat 0 PAL, 1 NTSC.
int32_t CAT3DI_BDOpen(int32_t index, int32_t mode, int32_t videoFormat);
int32_t CAT3DI_BDDetailInfo(int32_t index, int32_t* info);
int32_t CAT3DI_BDClose(int32_t index);
// One word per channel of the board.
int32_t CAT3DI_CAMERA_SIGNAL(int32_t index, int32_t* presence);
// A group's slot table: slots entries, each an input or CAT3DI_IDLE_SLOT; slots a second.
int32_t CAT3DI_VideoSliceCtrl(int32_t index, int32_t group, const int32_t* table, int32_t slots, int32_t reserved);
// sizeCode 1..12 picks the picture size; y41p 1 for that format.
int32_t CAT3DI_CaptureVideoTransferON(int32_t index, int32_t input, int32_t sizeCode, int32_t y41p);
int32_t CAT3DI_CaptureVideoTransferOFF(int32_t index, int32_t input);
// The input's newest picture, locked until the next cancel of the input. timeoutMs 1..1000 bounds
// the wait (CAT3DI_TIMED_OUT when no picture came); 0 or anything else waits the whole 1000 ms.
int32_t CAT3DI_LockWait4GetImageAddress(int32_t index, int32_t input, uint8_t** address, int32_t timeoutMs);
constexpr int32_t CAT3DI_TIMED_OUT = 142;
// Ends a pending wait and releases the locked picture.
int32_t CAT3DI_CancelLockWait4GetImageAddress(int32_t index, int32_t input);
int32_t CAT3DI_BRIGHTNESSControl(int32_t index, int32_t input, int32_t value);
int32_t CAT3DI_CONTRASTControl(int32_t index, int32_t input, int32_t value);
int32_t CAT3DI_SHARPNESSControl(int32_t index, int32_t input, int32_t value);
int32_t CAT3DI_HUEControl(int32_t index, int32_t input, int32_t value);
int32_t CAT3DI_SATURATIONUControl(int32_t index, int32_t input, int32_t value);
int32_t CAT3DI_SATURATIONVControl(int32_t index, int32_t input, int32_t value);
int32_t CAT3DI_WDOGEnable(int32_t index, int32_t seconds);
int32_t CAT3DI_WDOGDisable(int32_t index);
// Monitor outputs 1 and 2; input 0..31.
int32_t CAT3DI_TVOUT(int32_t index, int32_t input);
int32_t CAT3DI_TVOUT2(int32_t index, int32_t input);

}  // extern "C"
