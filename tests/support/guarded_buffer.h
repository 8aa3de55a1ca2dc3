// Memory that ends in a page nobody may read: bytes for the caller, then room readable bytes,
// then the page. A read further than room past the bytes faults.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace dvrtest {

class GuardedBuffer {
 public:
  GuardedBuffer(size_t bytes, size_t room) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t readable = (bytes + room + page - 1) / page * page;
    length_ = readable + page;
    void* m = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(m);
    if (mprotect(base_ + readable, page, PROT_NONE) == 0) data_ = base_ + readable - room - bytes;
  }
  ~GuardedBuffer() {
    if (base_) munmap(base_, length_);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  uint8_t* Data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t length_ = 0;
};

}  // namespace dvrtest
