// The drive listing and page-file reservation layer.
#include "platform/drives.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/diskprep/diskprep_fixture.h"
#include "tests/support/test_support.h"

namespace {

TEST(DpMountInfo, LinesParse) {
  struct Case {
    const char* line;
    bool ok;
    const char* mountPoint;
    const char* fsType;
    const char* source;
  } cases[] = {
      {"36 35 98:0 / /mnt/disk1 rw,noatime master:1 - ext4 /dev/sdb1 rw,errors=continue", true, "/mnt/disk1", "ext4",
       "/dev/sdb1"},
      // No optional fields at all.
      {"22 1 0:21 / /srv/cap rw - nfs4 server:/export rw", true, "/srv/cap", "nfs4", "server:/export"},
      // Several optional fields, and a mount point with a space escaped as \040.
      {"40 22 0:44 / /media/my\\040disk rw shared:5 master:2 - fuse.sshfs me@host:/data rw", true, "/media/my disk",
       "fuse.sshfs", "me@host:/data"},
      // A separator missing, or too few fields: not a mount line.
      {"36 35 98:0 / /mnt rw ext4 /dev/sdb1 rw", false, "", "", ""},
      {"36 35 98:0", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    dvr::MountEntry e;
    ASSERT_EQ(dvr::ParseMountInfoLine(c.line, e), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(e.mountPoint, c.mountPoint) << c.line;
    EXPECT_EQ(e.fsType, c.fsType) << c.line;
    EXPECT_EQ(e.source, c.source) << c.line;
  }
}

TEST(DpDriveKind, NetworkFileSystemsAreKnown) {
  struct Case {
    int64_t magic;
    bool network;
  } magics[] = {{0x6969, true},       {0xFF534D42, true}, {0x517B, true},
                {0xFE534D42, true},   {0xEF53, false} /* ext2/3/4 */, {0x65735546, false} /* any FUSE */,
                {0x01021994, false} /* tmpfs */};
  for (const auto& c : magics) EXPECT_EQ(dvr::IsNetworkFileSystemMagic(c.magic), c.network) << std::hex << c.magic;
  struct Name {
    const char* type;
    bool network;
  } names[] = {{"nfs", true},   {"nfs4", true},  {"cifs", true},       {"smb3", true},
               {"fuse.sshfs", true}, {"ext4", false}, {"fuse.ntfs-3g", false}, {"tmpfs", false}};
  for (const auto& c : names) EXPECT_EQ(dvr::IsNetworkFileSystemName(c.type), c.network) << c.type;
}

TEST(DpDriveLabel, ByLabelNamesDecode) {
  struct Case {
    const char* name;
    const char* label;
  } cases[] = {{"CAPTURE1", "CAPTURE1"},
               {"My\\x20Disk", "My Disk"},
               {"a\\x2fb", "a/b"},
               {"trailing\\x2", "trailing\\x2"},  // cut short: kept as written
               {"bad\\xzz", "bad\\xzz"}};
  for (const auto& c : cases) EXPECT_EQ(dvr::DecodeLabelName(c.name), c.label) << c.name;
}

TEST(DpDriveListing, OnlyLetterFoldersAndLinksAreDrives) {
  dptest::DataDir data;
  dvrtest::TempDir elsewhere;
  data.AddDrive('c');
  data.AddDrive('d');
  std::filesystem::create_symlink(elsewhere.path(), data.Drive('e'));       // a link to a mount point
  dvrtest::WriteFile(data.Drive('f'), "not a drive");                       // a plain file
  dvrtest::WriteFile(elsewhere / "file", "x");
  std::filesystem::create_symlink(elsewhere / "file", data.Drive('g'));     // a link to a file
  std::filesystem::create_directories(data.Path("drives/cd"));              // not one letter
  std::filesystem::create_directories(data.Path("drives/H"));               // not reachable: paths map lower case
  std::filesystem::create_directories(data.Path("drives/1"));
  std::filesystem::create_symlink(elsewhere / "gone", data.Drive('j'));     // a mount point that is not there
  std::vector<dvr::DriveListing> drives = dvr::ListDrives();
  std::string letters;
  for (const auto& d : drives) letters.push_back(d.letter);
  ASSERT_EQ(letters, "cdej");
  // Listed all the same, with nothing known of its space.
  EXPECT_FALSE(drives[3].spaceKnown);
  EXPECT_EQ(drives[3].totalBytes, 0u);
  EXPECT_EQ(drives[3].freeBytes, 0u);
  drives.pop_back();
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(data.Drive('c').c_str(), &vfs), 0);
  for (const auto& d : drives) {
    EXPECT_TRUE(d.spaceKnown) << d.letter;
    EXPECT_EQ(d.kind, dvr::DriveKind::Fixed) << d.letter;
    EXPECT_GT(d.totalBytes, 0u) << d.letter;
    EXPECT_LE(d.freeBytes, d.totalBytes) << d.letter;
  }
  // Byte figures, not blocks: the same file system seen through statvfs.
  EXPECT_EQ(drives[0].totalBytes, static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize);
}

TEST(DpDriveListing, NoLetterFoldersListNothing) {
  dptest::DataDir data;
  std::filesystem::create_directories(data.Path("drives/cdrom"));
  dvrtest::WriteFile(data.Path("drives/readme"), "x");
  EXPECT_TRUE(dvr::ListDrives().empty());
}

TEST(DpReservedFile, CreatesReservesAndRefuses) {
  dvrtest::TempDir dir;
  std::string why;
  // A new file gets its size and its blocks (not a sparse hole that fills the disk later).
  const std::string path = dir / "page.vd";
  ASSERT_TRUE(dvr::CreateReservedFile(path, 1 << 20, &why)) << why;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20);
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, 1 << 20);

  struct Case {
    const char* name;
    std::string path;
    uint64_t size;
    bool leavesFile;  // an existing file must stay as it was
  } cases[] = {
      {"existing file", dir / "old.idx", 4096, true},
      {"missing folder", dir / "nofolder/page.idx", 4096, false},
      {"size the file system refuses", dir / "huge.vd", 1ull << 62, false},
  };
  dvrtest::WriteFile(dir / "old.idx", "keep me");
  for (const auto& c : cases) {
    why.clear();
    EXPECT_FALSE(dvr::CreateReservedFile(c.path, c.size, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    EXPECT_EQ(dptest::DataDir::Exists(c.path), c.leavesFile) << c.name;
  }
  EXPECT_EQ(dvrtest::ReadFile(dir / "old.idx"), "keep me");
}

TEST(DpReservedFile, FolderCreation) {
  dvrtest::TempDir dir;
  std::string why;
  EXPECT_TRUE(dvr::MakeDirectory(dir / "capture", &why)) << why;
  EXPECT_TRUE(dvr::MakeDirectory(dir / "capture", &why)) << "an existing folder is fine: " << why;
  dvrtest::WriteFile(dir / "blocked", "x");
  EXPECT_FALSE(dvr::MakeDirectory(dir / "blocked", &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(dvr::MakeDirectory(dir / "a/b", &why));
}

}  // namespace
