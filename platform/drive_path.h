// Drive letters of the system's paths mapped onto directories.
#pragma once
#include <string>
#include <string_view>

namespace dvr {

// The drive root: $DVR_DRIVES, default "drives" (relative to the working directory).
std::string DriveRoot();
// "X:/rest" or "X:\rest" (either case) -> "<drive root>/x/rest" (backslashes become slashes).
// Any other path is returned unchanged.
std::string MapDrivePath(std::string_view path);

}  // namespace dvr
