// The AVI writer of the exports: open a new file with a frame period, choose a compressor (in a
// dialog) for frames of a given format, append frames, close. On libavformat's AVI muxer; the
// stream's time base is {period, 1000}, so 250 ms gives 4 frames per second.
//
// Calling order: AviOpen, AviSetVideoCompression once, any number of AviAddVideoFrame, AviClose.
// The first failing step leaves the handle failed: from then on everything but AviClose answers
// AVIERR_ERROR. AviClose always frees the handle; a file that got no frame is removed by it.
// GUI thread only (the dialog); a handle is used by one caller at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class dvrImageBuffers;
class wxWindow;

// Result codes: 0 is success.
constexpr int32_t AviErrorCode(int n) { return static_cast<int32_t>(0x80044000u + static_cast<uint32_t>(n)); }
constexpr int32_t AVIERR_OK = 0;
constexpr int32_t AVIERR_BADFORMAT = AviErrorCode(102);
constexpr int32_t AVIERR_MEMORY = AviErrorCode(103);
constexpr int32_t AVIERR_BADSIZE = AviErrorCode(107);
constexpr int32_t AVIERR_BADHANDLE = AviErrorCode(108);
constexpr int32_t AVIERR_FILEWRITE = AviErrorCode(110);
constexpr int32_t AVIERR_FILEOPEN = AviErrorCode(111);
constexpr int32_t AVIERR_COMPRESSOR = AviErrorCode(112);
constexpr int32_t AVIERR_NOCOMPRESSOR = AviErrorCode(113);
constexpr int32_t AVIERR_USERABORT = AviErrorCode(198);
constexpr int32_t AVIERR_ERROR = AviErrorCode(199);

// A short English text for a result code (translate it where it is shown).
const char* AviErrorText(int32_t code);

constexpr uint32_t AviFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// The frames' format: an uncompressed bitmap header. Accepted: 40-byte header, 1 plane, 24 bits
// (bytes B, G, R), no compression; a positive height means rows bottom-up, negative top-down.
struct dvrBitmapHeader {
  uint32_t size = 40;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  uint32_t coloursUsed = 0;
};

// Compression options: the proposed compressor's four-character code (0: none proposed).
struct dvrAviCompressOptions {
  uint32_t handler = 0;
};

// A compressor the writer offers.
struct dvrAviCompressor {
  const char* encoder;  // libavcodec's encoder name
  const char* label;    // the dialog's text (translated when shown)
  uint32_t handler;     // the four-character code that proposes it
};
// The compressors whose encoders this libavcodec has, in the dialog's order: Motion JPEG, MPEG-4
// Part 2 with key frames only, FFV1, HuffYUV, uncompressed.
const std::vector<dvrAviCompressor>& AviCompressors();
// The index in AviCompressors() that a proposed handler selects: its own entry when present, else
// Motion JPEG (the default), else 0. -1 when there is no compressor at all.
int AviPreselectedCompressor(uint32_t handler);

// The compressor dialog: the choice offered with `preselected` chosen; the chosen index, or -1
// when it was cancelled. The default is a single-choice dialog; tests put their answer in its
// place (an empty function restores the dialog).
using dvrAviCompressorDialog =
    std::function<int(wxWindow* parent, const std::vector<std::string>& labels, int preselected)>;
void SetAviCompressorDialog(dvrAviCompressorDialog dialog);

struct dvrAviFile;

// Creates the file (an existing one is replaced only once the compression is set: cancelling the
// dialog leaves it as it was). Null when the file cannot be created or the period is below 1 ms.
dvrAviFile* AviOpen(const std::string& path, int32_t periodMs);
// Chooses the compressor (the dialog when showDialog is set, else the proposed or default one) and
// starts the video stream for frames described by header. A second call: AVIERR_COMPRESSOR, nothing
// changes. A cancelled dialog: AVIERR_USERABORT, and the handle is failed.
int32_t AviSetVideoCompression(dvrAviFile* avi, const dvrBitmapHeader& header, const dvrAviCompressOptions* options,
                               bool showDialog, wxWindow* parent);
// Appends one frame of |width| x |height| x 3 bytes as the next frame (numbered from 0). Before the
// compression is set: AVIERR_ERROR; another size: AVIERR_BADSIZE (neither fails the handle).
int32_t AviAddVideoFrame(dvrAviFile* avi, const void* data, size_t size);
// A camera's current picture (UYVY, YUY2, RGB24 or BGR24, of any size; the caller holds its lock)
// converted once, straight to what the encoder takes at the file's size: the next
// AviAddPreparedFrame writes it. Raw bottom-up files take the recorder's own conversion of the
// picture's Scale. Before the compression is set: AVIERR_ERROR; another pixel format:
// AVIERR_BADFORMAT (neither fails the handle).
int32_t AviPreparePicture(dvrAviFile* avi, dvrImageBuffers& picture);
// Appends the prepared picture as the next frame; without a new one the last goes out again (black
// before the first).
int32_t AviAddPreparedFrame(dvrAviFile* avi);
// Drains the encoder, writes the index and frees the handle; the file is complete when this answers
// 0. What was written before a failure is kept; a file without frames is removed.
int32_t AviClose(dvrAviFile* avi);

// For callers and tests: frames written so far, and whether the handle has failed.
uint32_t AviFramesWritten(const dvrAviFile* avi);
bool AviHasFailed(const dvrAviFile* avi);
// The chosen compressor's encoder name ("" before the compression is set).
std::string AviEncoderName(const dvrAviFile* avi);
