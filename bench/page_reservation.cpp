// Reserving one page's data file (511 MiB with fallocate) beside creating a one-block file the
// same way, measured in the same run: reserving must not cost time in proportion to its size.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/drives.h"

namespace {

double BestMs(const std::string& path, uint64_t size, int rounds) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    std::string why;
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = dvr::CreateReservedFile(path, size, &why);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) {
      std::fprintf(stderr, "cannot reserve %s: %s\n", path.c_str(), why.c_str());
      std::exit(1);
    }
    ::unlink(path.c_str());
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  char dir[] = "/tmp/dvr_page_bench.XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/vtd0000.vd";
  const double small = BestMs(path, 4096, 10);
  const double page = BestMs(path, 0x1FF00000, 5);
  ::rmdir(dir);
  std::printf("reserve 511 MiB page file: %.3f ms; 4 KiB file: %.3f ms; ratio %.2f\n", page, small, page / small);
  return 0;
}
