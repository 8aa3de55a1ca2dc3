/*
 * Maps the save dialog's filter index to a format and extension, makes a title usable as one
 * file-name component, and swaps a path's picture extension for the chosen format's.
 */
#include "gui/export/still_names.h"

#include <cstdio>

#include "core/system.h"
#include "platform/text.h"

namespace {

// Indexed by dvrStillFormat, so the order must match both the enum and StillWildcard's filters.
const char* const kExtensions[] = {"jpg", "png", "bmp", "tif"};
// Extensions that StillPathForFormat replaces; the long spellings are included, so "a.jpeg"
// becomes "a.png".
const char* const kKnown[] = {"jpg", "jpeg", "png", "bmp", "tif", "tiff"};

}  // namespace

std::string StillWildcard() {
  return Tr("JPG files (*.jpg)|*.jpg|PNG files (*.png)|*.png|BMP files (*.bmp)|*.bmp|TIFF files (*.tif)|*.tif");
}

dvrStillFormat StillFormatForFilter(int filterIndex) {
  // Any index outside 0..3, such as -1 when no filter was chosen, gives JPEG.
  return (filterIndex >= 0 && filterIndex <= 3) ? static_cast<dvrStillFormat>(filterIndex) : dvrStillFormat::Jpeg;
}

const char* StillExtension(dvrStillFormat format) { return kExtensions[static_cast<int>(format)]; }

std::string SafeFileNamePart(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    out.push_back((c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c);
  }
  // Each ".." becomes "_" and the search restarts from the front, so "..." ends as "_." and "...."
  // as "__".
  for (size_t p; (p = out.find("..")) != std::string::npos;) out.replace(p, 2, "_");
  return out;
}

std::string StillDefaultName(const std::string& title, const struct tm& when) {
  char stamp[256];
  snprintf(stamp, sizeof stamp, Tr("%04d-%02d-%02d [%02d%02d%02d]").c_str(), when.tm_year + 1900, when.tm_mon + 1,
           when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  return SafeFileNamePart(title + " " + stamp);
}

std::string StillPathForFormat(const std::string& path, dvrStillFormat format) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  std::string stem = path;
  // A dot counts only after the last slash, so in "dir.v/name" nothing is replaced.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    const std::string ext = path.substr(dot + 1);
    for (const char* k : kKnown)
      if (dvr::EqualsNoCase(ext, k)) {
        stem = path.substr(0, dot);
        break;
      }
  }
  return stem + "." + StillExtension(format);
}
