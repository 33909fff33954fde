#pragma once

#include <cstddef>
#include <memory>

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
