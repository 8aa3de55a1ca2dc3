// ComArtUSB: the USBCap device's library. Our own simulated library (platform/board_sim.h
// describes the hardware behind it). One device per process: no call takes a board or input.
//
// Result conventions: the bl_ functions and USBCAP_dw_BoardInit succeed with a non-zero answer;
// no_ functions answer nothing.
#pragma once
#include <cstdint>

// The capture table: width, height, 3, frames a second, pixel format, input type, video standard.
constexpr int USBCAP_TABLE_WORDS = 7;
// The working memory every picture wait is handed.
constexpr int USBCAP_DRIVER_BUFFER_BYTES = 0x20000;

extern "C" {

int32_t USBCAP_bl_CArTBDSearch(void);
int32_t USBCAP_bl_BoardOpen(void);
uint32_t USBCAP_dw_BoardInit(void);
void USBCAP_no_BoardTableSet(const int32_t* table);
int32_t USBCAP_bl_BoardStart(void);
// Ends the pending wait; the device keeps its driver buffer until here.
void USBCAP_no_BoardStop(void);
void USBCAP_no_BoardClose(void);
int32_t USBCAP_bl_CAMERA_SIGNAL(void);
// Waits for the next picture and writes it, of the table's size, into destination; flag becomes
// 1 when it did. The device uses driverBuffer (USBCAP_DRIVER_BUFFER_BYTES) until it is stopped.
int32_t USBCAP_bl_LockWait4GetImageAddr(uint8_t* driverBuffer, uint8_t** address, uint8_t* destination,
                                        uint8_t* flag);
int32_t USBCAP_bl_BRIGHTNESSControl(int32_t value);
int32_t USBCAP_bl_CONTRASTControl(uint8_t value);
int32_t USBCAP_bl_SHARPNESSControl(int32_t value);
int32_t USBCAP_bl_HUEControl(int32_t value);

}  // extern "C"
