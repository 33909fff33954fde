#include "platform/large_buffer.h"

#include <QtGlobal>
#include <new>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

// The address sanitizer watches heap blocks only: its builds take the buffer from the heap, so
// that a read past its end is still caught there.
#if defined(__SANITIZE_ADDRESS__)
#define KESTRUN_LARGE_BUFFER_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUN_LARGE_BUFFER_ON_HEAP 1
#endif
#endif

LargeBuffer::LargeBuffer(size_t capacity) : capacity_(capacity) {
#if defined(KESTRUN_LARGE_BUFFER_ON_HEAP)
    data_ = new char[capacity];
#elif defined(Q_OS_WIN)
    // Committed pages are made on first touch, as the heap's would be; a block of its own is
    // given back whole when the buffer goes.
    mapped_ = capacity;
    data_ = static_cast<char *>(VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!data_)
        throw std::bad_alloc();
#else
    constexpr size_t hugePage = size_t(2) << 20;
    mapped_ = (capacity + hugePage - 1) / hugePage * hugePage;
    void *mapped = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<char *>(mapped);
#ifdef MADV_HUGEPAGE
    // Only advice: a system without huge pages, or with none free, faults small pages as before.
    madvise(mapped, mapped_, MADV_HUGEPAGE);
#endif
#endif
}

LargeBuffer::~LargeBuffer() {
#if defined(KESTRUN_LARGE_BUFFER_ON_HEAP)
    delete[] data_;
#elif defined(Q_OS_WIN)
    VirtualFree(data_, 0, MEM_RELEASE);
#else
    munmap(data_, mapped_);
#endif
}
