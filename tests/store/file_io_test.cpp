// The page-file layer opens only regular files and never waits for a FIFO's other end.
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>

#include "tests/support/test_support.h"

namespace {

// Each case is opened for reading and again for writing on a helper thread; the errno must match,
// and an opened descriptor must not carry O_NONBLOCK.
TEST(FileIo, OpensOnlyRegularFilesWithoutBlocking) {
  dvrtest::TempDir dir;
  const std::string regular = dir / "regular", fifo = dir / "fifo", folder = dir / "folder",
                    link = dir / "link", missing = dir / "missing";
  dvrtest::WriteFile(regular, "abcd");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_directories(folder);
  // The link points at the regular file, so it opens just as the regular file does.
  std::filesystem::create_symlink(regular, link);
  struct Case {
    std::string path;
    int err;  // 0: opens
  } cases[] = {
      {regular, 0}, {link, 0}, {fifo, dvr::kErrNotRegularFile}, {"/dev/null", dvr::kErrNotRegularFile},
      {folder, EISDIR}, {missing, ENOENT},
  };
  for (const Case& c : cases) {
    for (bool write : {false, true}) {
      SCOPED_TRACE(c.path + (write ? " for writing" : " for reading"));
      // A blocking open of the FIFO would never return: it runs aside and a writer frees it.
      auto opened = std::async(std::launch::async, [&] {
        dvr::File f;
        bool ok = f.OpenExisting(c.path, write);
        // errno is taken on the same thread right after the failed call, before other calls can
        // change it.
        int err = ok ? 0 : errno;
        int flags = ok ? ::fcntl(f.Descriptor(), F_GETFL) : 0;
        return std::make_pair(err, flags);
      });
      if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Opening the FIFO read-write and non-blocking gives it both ends, so a stuck open on the
        // helper thread returns and wait() ends instead of hanging.
        int fd = ::open(c.path.c_str(), O_RDWR | O_NONBLOCK);
        opened.wait();
        if (fd >= 0) ::close(fd);
        ADD_FAILURE() << "the open blocked";
        continue;
      }
      auto [err, flags] = opened.get();
      EXPECT_EQ(err, c.err);
      if (err == 0) {
        EXPECT_EQ(flags & O_NONBLOCK, 0) << "an opened file reads and writes blocking";
      }
    }
  }
  // The layer's own error code has its own text.
  EXPECT_EQ(dvr::ErrnoText(dvr::kErrNotRegularFile), "not a regular file");
}

}  // namespace
