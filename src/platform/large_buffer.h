#pragma once

#include <cstddef>

// Memory for a file of tens of megabytes that is read whole once and dropped (the saved copy of
// the feed). The system hands out fresh memory a page at a time on first touch, and on some
// machines each such fault costs tens of microseconds: 27 MB in 4 KiB pages then takes longer to
// touch than to read. Where the system has them (Linux), the buffer asks for huge pages instead.
// Its bytes start out unset.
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
    size_t mapped_ = 0;
};
