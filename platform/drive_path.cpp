/*
 * Maps "X:" drive paths onto directories under DriveRoot(). For example, "C:\rec\a" becomes
 * "drives/c/rec/a" when DVR_DRIVES is unset or empty.
 */
#include "platform/drive_path.h"

#include <cctype>
#include <cstdlib>

namespace dvr {

std::string DriveRoot() {
  const char* env = std::getenv("DVR_DRIVES");
  if (env && *env) return env;
  return "drives";
}

std::string MapDrivePath(std::string_view path) {
  if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
    return std::string(path);
  std::string out = DriveRoot();
  out.push_back('/');
  out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(path[0]))));
  std::string_view rest = path.substr(2);
  // Adds a separator only when rest does not start with one, so "C:rec" gives ".../c/rec" and "C:"
  // gives ".../c".
  if (!rest.empty() && rest[0] != '/' && rest[0] != '\\') out.push_back('/');
  for (char c : rest) out.push_back(c == '\\' ? '/' : c);
  return out;
}

}  // namespace dvr
