/*
 * Lists the drive letters under the drive root and describes each one. DescribeDrive combines the
 * statfs magic, the file system name from /proc/self/mountinfo, a /dev/disk/by-label lookup and
 * statvfs sizes. FindMountFor resolves a path and keeps the longest mount point holding it, using
 * ParseMountInfoLine for each line. Page files are created with fallocate so their space is
 * reserved, and directory flushes first ask the file layer through RefusedSync.
 */
#include "platform/drives.h"

#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/drive_path.h"

namespace dvr {
namespace {

std::string ErrText(int err) { return std::strerror(err); }

// Returns -1 for any character that is not a hex digit, which makes the caller keep the escape as
// literal text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Mount table fields escape space, tab, newline and backslash as \ooo.
std::string DecodeOctalEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs three characters after the backslash. For example, "/mnt/my\040disk" becomes "/mnt/my
    // disk" (4*8+0 = 32). A backslash not followed by three octal digits is kept as is.
    if (s[i] == '\\' && i + 3 < s.size()) {
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) octal = octal && s[i + k] >= '0' && s[i + k] <= '7';
      if (octal) {
        out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Skips leading spaces only and returns the text up to the next space, advancing rest past it. It
// returns an empty view once nothing but spaces remain.
std::string_view NextField(std::string_view& rest) {
  size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  size_t end = rest.find(' ');
  std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return field;
}

bool UnderMountPoint(const std::string& path, const std::string& mountPoint) {
  // The root mount point covers every absolute path.
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  // Requires a '/' right after the prefix, so "/mnt/ab" is not under "/mnt/a".
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

// Scans /dev/disk/by-label for a block device whose rdev equals the given device. stat follows
// each link, and an unreadable directory or no match gives an empty label.
std::string LabelOfDevice(dev_t device) {
  const char* dir = "/dev/disk/by-label";
  DIR* d = ::opendir(dir);
  if (!d) return {};
  std::string label;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    std::string path = std::string(dir) + "/" + e->d_name;
    if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device) {
      label = DecodeLabelName(e->d_name);
      break;
    }
  }
  ::closedir(d);
  return label;
}

}  // namespace

bool IsNetworkFileSystemMagic(int64_t magic) {
  // Comparing as uint32 lets a sign-extended f_type, such as 0xFF534D42 read as a negative value,
  // still match.
  switch (static_cast<uint32_t>(magic)) {
    case 0x6969u:      // NFS
    case 0xFF534D42u:  // CIFS
    case 0x517Bu:      // SMB
    case 0xFE534D42u:  // SMB2
      return true;
    default:
      return false;
  }
}

bool IsNetworkFileSystemName(std::string_view fsType) {
  return fsType == "nfs" || fsType == "nfs4" || fsType == "cifs" || fsType == "smb3" || fsType == "smbfs" ||
         fsType == "fuse.sshfs";
}

bool ParseMountInfoLine(std::string_view line, MountEntry& out) {
  // id parent major:minor root mount-point options [optional fields...] - fstype source super-options
  std::string_view rest = line;
  // The first five fields are required; fields[4] is the mount point.
  std::string_view fields[5];
  for (auto& f : fields) {
    f = NextField(rest);
    if (f.empty()) return false;
  }
  std::string_view f;
  // Skips the optional fields up to the "-" separator. A line that has no separator is rejected at
  // the next check.
  do {
    f = NextField(rest);
  } while (!f.empty() && f != "-");
  if (f != "-") return false;
  std::string_view type = NextField(rest);
  std::string_view source = NextField(rest);
  // Only the type is required; an empty source is accepted.
  if (type.empty()) return false;
  out.mountPoint = DecodeOctalEscapes(fields[4]);
  out.fsType = DecodeOctalEscapes(type);
  out.source = DecodeOctalEscapes(source);
  return true;
}

bool FindMountFor(const std::string& path, MountEntry& out) {
  // Resolving links first compares the real location with the mount points, so a drive that is a
  // link finds its target's mount. A missing path fails here.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return false;
  std::string resolved = real;
  std::free(real);
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  bool found = false;
  size_t best = 0;
  while (std::getline(in, line)) {
    MountEntry e;
    if (!ParseMountInfoLine(line, e) || !UnderMountPoint(resolved, e.mountPoint)) continue;
    // Later entries of the same mount point cover earlier ones.
    if (!found || e.mountPoint.size() >= best) {
      best = e.mountPoint.size();
      out = e;
      found = true;
    }
  }
  return found;
}

std::string DecodeLabelName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // Decodes \xNN escapes, so "my\x20disk" becomes "my disk". Incomplete or non-hex escapes are
    // copied unchanged.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      int hi = HexDigit(name[i + 2]), lo = HexDigit(name[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    out.push_back(name[i]);
  }
  return out;
}

DriveListing DescribeDrive(char letter, const std::string& root) {
  DriveListing d;
  d.letter = letter;
  d.root = root;
  struct statfs fs {};
  MountEntry mount;
  bool haveMount = FindMountFor(root, mount);
  // The kind starts as Fixed and becomes Network by either test.
  if (::statfs(root.c_str(), &fs) == 0 && IsNetworkFileSystemMagic(static_cast<int64_t>(fs.f_type)))
    d.kind = DriveKind::Network;
  // FUSE file systems share one magic number; the mount table tells sshfs apart.
  if (haveMount && IsNetworkFileSystemName(mount.fsType)) d.kind = DriveKind::Network;
  if (d.kind == DriveKind::Network) {
    // For network drives the label is the mount source, such as the server share.
    if (haveMount) d.label = mount.source;
  } else {
    struct stat st {};
    if (::stat(root.c_str(), &st) == 0) d.label = LabelOfDevice(st.st_dev);
  }
  struct statvfs vfs {};
  if (::statvfs(root.c_str(), &vfs) == 0) {
    // f_frsize is preferred and f_bsize is used when it is 0. For example, a unit of 4096 and 1000
    // available blocks give 4,096,000 free bytes.
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    d.spaceKnown = true;
    d.totalBytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
    d.freeBytes = static_cast<uint64_t>(vfs.f_bavail) * unit;
  }
  return d;
}

std::vector<DriveListing> ListDrives() {
  std::vector<DriveListing> out;
  std::string base = DriveRoot();
  for (char c = 'a'; c <= 'z'; ++c) {
    std::string root = base + "/" + c;
    struct stat st {};
    // lstat looks at the entry itself, so links can be told apart from directories.
    if (::lstat(root.c_str(), &st) != 0) continue;
    // A directory, or a link (to a mount point); plain files are not drives.
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      // A link whose target is not a directory is skipped; one whose target cannot be stat'ed is
      // kept.
      if (::stat(root.c_str(), &target) == 0 && !S_ISDIR(target.st_mode)) continue;
    }
    out.push_back(DescribeDrive(c, root));
  }
  return out;
}

bool MakeDirectory(const std::string& path, std::string* errorText) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  int err = errno;
  struct stat st {};
  // An existing directory counts as success; an existing non-directory gets its own message.
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (errorText) *errorText = err == EEXIST ? "it exists and is not a folder" : ErrText(err);
  return false;
}

bool CreateReservedFile(const std::string& path, uint64_t size, std::string* errorText) {
  // O_EXCL makes an existing file an error instead of reusing it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errorText) *errorText = errno == EEXIST ? "the file exists already" : ErrText(errno);
    return false;
  }
  // Closes and removes the half-made file, so no failed call leaves a file behind.
  auto fail = [&](const std::string& why) {
    ::close(fd);
    ::unlink(path.c_str());
    if (errorText) *errorText = why;
    return false;
  };
  if (size > 0) {
    int r;
    do {
      // Mode 0 also sets the file length to size. The call is retried while interrupted by
      // signals.
      r = ::fallocate(fd, 0, 0, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      int err = errno;
      if (err == EOPNOTSUPP)
        return fail("the file system cannot reserve space for page files (no fallocate)");
      if (err == ENOSPC) return fail("not enough free space on the drive");
      return fail(ErrText(err));
    }
  }
  // Flushes so the reservation is on disk before success is reported.
  if (::fsync(fd) != 0) return fail(ErrText(errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    if (errorText) *errorText = ErrText(err);
    return false;
  }
  return true;
}

bool SyncDirectory(const std::string& path, std::string* errorText) {
  // The layer's refusal is checked first and left in errno for the caller.
  if (int err = RefusedSync(path)) {
    errno = err;
    if (errorText) *errorText = ErrText(err);
    return false;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errorText) *errorText = ErrText(errno);
    return false;
  }
  bool ok = ::fsync(fd) == 0;
  if (!ok && errorText) *errorText = ErrText(errno);
  ::close(fd);
  return ok;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat makes a dangling link count as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace dvr
