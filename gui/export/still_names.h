// File names of still pictures: the proposed name built from a window title (which holds the
// recorder's and the user's names) made safe for one path component, and the extension that
// follows the chosen format.
#pragma once
#include <ctime>
#include <string>

enum class dvrStillFormat { Jpeg = 0, Png = 1, Bmp = 2, Tiff = 3 };

// The save dialog's wildcard; filter index i is dvrStillFormat(i).
std::string StillWildcard();
dvrStillFormat StillFormatForFilter(int filterIndex);
const char* StillExtension(dvrStillFormat format);

// Separators and control characters become '_', and no ".." survives.
std::string SafeFileNamePart(const std::string& text);
// "<title> YYYY-MM-DD [hhmmss]" made safe.
std::string StillDefaultName(const std::string& title, const struct tm& when);
// The path with its picture extension replaced by (or, without one, followed by) the format's.
std::string StillPathForFormat(const std::string& path, dvrStillFormat format);
