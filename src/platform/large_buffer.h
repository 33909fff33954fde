#pragma once

#include <cstddef>
#include <memory>
#include <new>

// The address sanitizer watches heap blocks only: its builds take large blocks and records from the
// heap, so that a read past a buffer's end, or of a record let go, is still caught there.
#if defined(__SANITIZE_ADDRESS__)
#define KESTRUN_LARGE_BUFFER_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUN_LARGE_BUFFER_ON_HEAP 1
#endif
#endif

// Memory for texts of tens of megabytes (the saved copy of the feed, the feed's text as its pages
// come in). The system hands out fresh memory a page at a time on first touch, and on some machines
// each such fault costs tens of microseconds: 27 MB in 4 KiB pages then takes longer to touch than
// to read or write. Where the system has them (Linux), such memory is asked for in huge pages.
// Its bytes start out unset. Both throw std::bad_alloc.
void *allocateLargeBlock(size_t bytes);
void releaseLargeBlock(void *block, size_t bytes);

// A block read whole once and dropped.
class LargeBuffer {
public:
    // Throws std::bad_alloc.
    explicit LargeBuffer(size_t capacity);
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer &) = delete;
    LargeBuffer &operator=(const LargeBuffer &) = delete;

    char *data() const { return data_; }
    size_t capacity() const { return capacity_; }

private:
    char *data_ = nullptr;
    size_t capacity_ = 0;
};

// For a container that grows to megabytes: its blocks of a megabyte or more are large blocks, the
// smaller ones come from the heap (a large block is whole huge pages).
template <class T>
struct LargeBlockAllocator {
    using value_type = T;
    static constexpr size_t largeFrom = size_t(1) << 20;

    LargeBlockAllocator() = default;
    template <class U>
    LargeBlockAllocator(const LargeBlockAllocator<U> &) noexcept {}

    T *allocate(size_t n) {
        if (n * sizeof(T) < largeFrom)
            return std::allocator<T>().allocate(n);
        return static_cast<T *>(allocateLargeBlock(n * sizeof(T)));
    }
    void deallocate(T *p, size_t n) noexcept {
        if (n * sizeof(T) < largeFrom)
            std::allocator<T>().deallocate(p, n);
        else
            releaseLargeBlock(p, n * sizeof(T));
    }
    template <class U>
    bool operator==(const LargeBlockAllocator<U> &) const noexcept {
        return true;
    }
};

// For records made by the tens of thousands at once and owned one by one (a feed's offers, each
// held by its own shared_ptr): each takes its room in a block of the making thread instead of a heap
// allocation of its own, so that the records lie packed in whole huge pages, which the heap's
// aligned allocations neither pack nor ask for. A block is given back once its thread has moved on
// to another one and every record made in it is gone: a record kept long keeps its whole block
// (recordBlockBytes). Records may be let go on any thread. Sanitizer builds give each record a heap
// block of its own.
constexpr size_t recordBlockBytes = size_t(2) << 20;
constexpr size_t largestRecordBytes = size_t(16) << 10;
// Throws std::bad_alloc.
void *allocateRecord(size_t bytes, size_t alignment);
void releaseRecord(void *record, size_t bytes, size_t alignment) noexcept;
// Blocks made and not yet given back; a sanitizer build makes none.
size_t recordBlocksHeld();

template <class T> struct RecordAllocator {
    using value_type = T;
    static_assert(sizeof(T) <= largestRecordBytes && alignof(T) <= 64, "not a record");

    RecordAllocator() = default;
    template <class U> RecordAllocator(const RecordAllocator<U> &) noexcept {}

    T *allocate(size_t n) {
        if (n != 1)
            throw std::bad_alloc();
        return static_cast<T *>(allocateRecord(sizeof(T), alignof(T)));
    }
    void deallocate(T *p, size_t) noexcept { releaseRecord(p, sizeof(T), alignof(T)); }
    template <class U> bool operator==(const RecordAllocator<U> &) const noexcept { return true; }
};
