// A baseline of the store benchmarks: index files read from start to end in fixed chunks, with
// nothing done with the bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "store/records.h"

namespace dvrbench {

// Reads every file of `paths` through in chunks of `chunkRecords` index records; the bytes read.
inline uint64_t PlainReadIndexFiles(const std::vector<std::string>& paths, size_t chunkRecords = 4096) {
  std::vector<uint8_t> chunk(chunkRecords * kIndexRecordSize);
  uint64_t bytesRead = 0;
  for (const auto& path : paths) {
    dvr::File f;
    if (!f.OpenExisting(path, false)) continue;
    size_t got = 0;
    for (uint64_t at = 0;; at += chunk.size()) {
      f.ReadAt(chunk.data(), chunk.size(), at, &got);
      bytesRead += got;
      if (got < chunk.size()) break;
    }
  }
  return bytesRead;
}

}  // namespace dvrbench
