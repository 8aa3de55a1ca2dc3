// The machine's drives as the system sees them: the letters a..z present under the drive root,
// each a directory or a link to a mount point, with its space, kind and volume label. Also the
// creation of page files whose blocks are reserved up front.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dvr {

enum class DriveKind { Fixed, Network };

struct DriveListing {
  char letter = 0;          // 'a'..'z'
  std::string root;         // "<drive root>/<letter>"
  DriveKind kind = DriveKind::Fixed;
  std::string label;        // the file system's volume label, empty when it has none
  bool spaceKnown = false;  // false: statvfs failed, the sizes are 0
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;   // available to an unprivileged writer (f_bavail)
};

// The letters present under DriveRoot(), in letter order. An entry whose space cannot be read is
// still listed, with zero sizes.
std::vector<DriveListing> ListDrives();
// One drive root: kind, label and space.
DriveListing DescribeDrive(char letter, const std::string& root);

// True for the statfs magic numbers of NFS, CIFS and SMB.
bool IsNetworkFileSystemMagic(int64_t magic);
// True for mount table file system names that live on another machine.
bool IsNetworkFileSystemName(std::string_view fsType);

// One line of /proc/self/mountinfo.
struct MountEntry {
  std::string mountPoint;  // octal escapes decoded
  std::string fsType;      // "ext4", "fuse.sshfs", ...
  std::string source;
};
bool ParseMountInfoLine(std::string_view line, MountEntry& out);
// The mount entry whose mount point holds path (the longest matching mount point).
bool FindMountFor(const std::string& path, MountEntry& out);

// A name under /dev/disk/by-label with its \xNN escapes decoded.
std::string DecodeLabelName(std::string_view name);

// Creates a directory; an existing one is fine. False (errorText set) otherwise.
bool MakeDirectory(const std::string& path, std::string* errorText = nullptr);

// Creates path as a new file (failing when it exists) and reserves size bytes for it with
// fallocate, writing nothing. On any failure the new file is removed again and errorText says
// why; a file system that cannot reserve space is refused with a clear reason.
bool CreateReservedFile(const std::string& path, uint64_t size, std::string* errorText = nullptr);

// Flushes a directory's entries (after files were created in it).
bool SyncDirectory(const std::string& path, std::string* errorText = nullptr);

// True when something (a file, directory or link) exists at path.
bool PathExists(const std::string& path);

}  // namespace dvr
