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

namespace {
#if !defined(KESTRUN_LARGE_BUFFER_ON_HEAP) && !defined(Q_OS_WIN)
constexpr size_t hugePage = size_t(2) << 20;
size_t mappedSize(size_t bytes) {
    return (bytes + hugePage - 1) / hugePage * hugePage;
}
#endif
} // namespace

void *allocateLargeBlock(size_t bytes) {
#if defined(KESTRUN_LARGE_BUFFER_ON_HEAP)
    return ::operator new(bytes);
#elif defined(Q_OS_WIN)
    // Committed pages are made on first touch, as the heap's would be; a block of its own is
    // given back whole when released.
    void *block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!block)
        throw std::bad_alloc();
    return block;
#else
    const size_t mapped = mappedSize(bytes);
    void *block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only advice: a system without huge pages, or with none free, faults small pages as before.
    madvise(block, mapped, MADV_HUGEPAGE);
#endif
    return block;
#endif
}

void releaseLargeBlock(void *block, [[maybe_unused]] size_t bytes) {
    if (!block)
        return;
#if defined(KESTRUN_LARGE_BUFFER_ON_HEAP)
    ::operator delete(block);
#elif defined(Q_OS_WIN)
    VirtualFree(block, 0, MEM_RELEASE);
#else
    munmap(block, mappedSize(bytes));
#endif
}

LargeBuffer::LargeBuffer(size_t capacity)
    : data_(static_cast<char *>(allocateLargeBlock(capacity))), capacity_(capacity) {}

LargeBuffer::~LargeBuffer() {
    releaseLargeBlock(data_, capacity_);
}
