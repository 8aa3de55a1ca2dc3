// Reading our AVI files back with independent tools: ffprobe for the streams and packets, ffmpeg
// for decoded pictures, and Python's struct (avi_headers.py) for the bitmap header in strf.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace avitest {

using dvrtest::HaveTool;
inline std::string Capture(const std::string& cmd) { return dvrtest::CaptureOutput(cmd); }

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// "key=value" lines of the video stream (codec_name, width, height, r_frame_rate,
// nb_read_frames, duration) after each packet's "pts=" and "flags=" lines; every message ffprobe
// has about the file is among them (-v warning), on a line of its own that begins with '['.
inline std::string ProbeStream(const std::string& path) {
  return Capture("ffprobe -v warning -count_frames -select_streams v:0 -show_entries "
                 "stream=codec_name,width,height,r_frame_rate,nb_read_frames,duration:packet=pts,flags "
                 "-of default=noprint_wrappers=1 " + Quoted(path) + " 2>&1");
}

inline std::string Value(const std::string& probe, const std::string& key) {
  for (size_t at = 0; (at = probe.find(key + "=", at)) != std::string::npos; ++at) {
    if (at != 0 && probe[at - 1] != '\n') continue;
    const size_t from = at + key.size() + 1;
    return probe.substr(from, probe.find('\n', from) - from);
  }
  return {};
}

// Lines of ffprobe's own messages.
inline bool HasMessages(const std::string& probe) { return !probe.empty() && (probe[0] == '[' || probe.find("\n[") != std::string::npos); }

// Each packet's pts and key flag in file order.
struct Packet {
  long pts;
  bool key;
};
inline std::vector<Packet> Packets(const std::string& probe) {
  std::vector<Packet> packets;
  for (size_t at = 0; (at = probe.find("pts=", at)) != std::string::npos; ++at) {
    if (at != 0 && probe[at - 1] != '\n') continue;
    const long pts = std::atol(probe.c_str() + at + 4);
    const size_t flags = probe.find("flags=", at);
    if (flags == std::string::npos) break;
    packets.push_back({pts, probe.c_str()[flags + 6] == 'K'});
  }
  return packets;
}

// Frame `index` decoded to RGB24 rows top-down (empty when it cannot be decoded).
inline std::string DecodeFrame(const std::string& path, int index) {
  return Capture("ffmpeg -v error -i " + Quoted(path) + " -vf 'select=eq(n\\," + std::to_string(index) +
                 ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
}

// Every frame of the clip as RGB24, one after the other.
inline std::string DecodeAllFrames(const std::string& path) {
  return Capture("ffmpeg -v error -i " + Quoted(path) + " -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
}

inline uint32_t RgbAt(const std::string& rgb, int width, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * width + x) * 3;
  if (at + 2 >= rgb.size()) return 0xFFFFFFFFu;
  return uint32_t(uint8_t(rgb[at])) << 16 | uint32_t(uint8_t(rgb[at + 1])) << 8 | uint8_t(rgb[at + 2]);
}

inline bool NearRgb(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

// The video stream's strf bitmap header read by Python's struct: "width height planes bits compression".
inline std::string StrfHeader(const std::string& path) {
  return Capture("python3 " + Quoted(DVR_SOURCE_DIR "/tests/export/avi_headers.py") + " " + Quoted(path) + " 2>&1");
}

}  // namespace avitest
