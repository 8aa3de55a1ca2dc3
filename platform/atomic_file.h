// Whole-file replacement that never leaves a half-written state file behind.
#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>

namespace dvr {

// Writes data to a temporary file in the same folder, fsyncs it, renames it over path and
// fsyncs the folder. Every step is checked; on failure the previous file is untouched and
// errorText (when given) says what failed. mode applies to a newly created file.
bool ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode = 0644,
                           std::string* errorText = nullptr);

// Reads a whole regular file; false when it does not open or is not a regular file.
bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes = 64u << 20);

}  // namespace dvr
