// SPDX-License-Identifier: MIT
// Copyright (c) 2026-2027 the QRV developers
// guarded_buffer.h - byte buffers that sit against pages mapped with no access.
//
// A read or write one byte before or after the buffer faults at once, with or
// without a sanitizer.  `Edge::End` puts the last byte against the guard page
// after it (catches overruns); `Edge::Start` puts the first byte against the
// guard page before it (catches underruns).  A buffer of size 0 is a valid,
// non-null pointer right at a guard page.
#ifndef QRV_TESTS_GUARDED_BUFFER_H
#define QRV_TESTS_GUARDED_BUFFER_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qrv::test {

class GuardedBuffer {
  public:
    enum class Edge { Start, End };

    explicit GuardedBuffer(size_t size, Edge edge = Edge::End) : size_(size) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t body = (size + page - 1) / page * page;
        map_size_ = body + 2 * page;
        void *m =
            mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) std::abort();
        map_ = static_cast<uint8_t *>(m);
        if (mprotect(map_, page, PROT_NONE) != 0 ||
            mprotect(map_ + page + body, page, PROT_NONE) != 0)
            std::abort();
        data_ = edge == Edge::End ? map_ + page + body - size : map_ + page;
    }
    ~GuardedBuffer() { munmap(map_, map_size_); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

    void fill(uint8_t v) { std::memset(data_, v, size_); }
    void assign(const uint8_t *src, size_t n) {
        if (n > size_) std::abort();
        std::memcpy(data_, src, n);
    }

  private:
    uint8_t *map_ = nullptr;
    uint8_t *data_ = nullptr;
    size_t map_size_ = 0;
    size_t size_ = 0;
};

}  // namespace qrv::test

#endif  // QRV_TESTS_GUARDED_BUFFER_H
