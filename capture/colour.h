// Packed 4:2:2 YUV to RGB through fixed-point tables (16.16) and a clamp table.
#pragma once
#include <cstdint>

struct dvrYuvTables {
  int32_t luma[256];        // (i - 16) * 76309
  int32_t redFromV[256];    // (i - 128) * 104597
  int32_t blueFromU[256];   // (i - 128) * 132201
  int32_t greenFromU[256];  // (i - 128) * 25675
  int32_t greenFromV[256];  // (i - 128) * 53279
  uint8_t clamp[1024];      // 384 x 0, 0..255, 384 x 255: a value v is clamped at [384 + v]
};

// Filled at compile time as well, so conversions are right even before the start sequence ran.
extern dvrYuvTables g_yuvTables;
constexpr int DVR_CLAMP_BIAS = 384;

// Fills the tables (the start sequence calls it once, before any camera exists).
void InitYuvTables();

// The ways of converting, slowest first. Every vector path gives the same bytes as the tables;
// conversions take the fastest one the processor has unless tests or benchmarks choose another.
enum class dvrColourPath { Table, Ssse3, Avx2, Avx512 };
bool HasColourPath(dvrColourPath path);
dvrColourPath BestColourPath();
// false (and nothing changes) when the processor lacks the path.
bool SetColourPath(dvrColourPath path);
// true: the fastest path again; false: the tables.
void SetColourFastPath(bool enabled);

// Packed UYVY to RGB24, rows top-down; width even.
void UyvyToRgb24(const uint8_t* source, uint8_t* destination, int width, int height);
// Packed UYVY to bottom-up BGR24 (source rows read last to first).
void UyvyToRgb24Flipped(const uint8_t* source, uint8_t* destination, int width, int height);
// Packed UYVY to planar 4:2:0 (the encoder's input): Y as it is, each U and V the rounded-up mean
// of two rows (libswscale's bytes too, at widths that are multiples of 16). Width and height even;
// plane rows strides[i] bytes apart.
void UyvyToYuv420(const uint8_t* source, int width, int height, uint8_t* const planes[3], const int strides[3]);
