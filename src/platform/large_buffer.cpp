#include "platform/large_buffer.h"

#include <QtGlobal>
#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {
#if !defined(KESTRUN_LARGE_BUFFER_ON_HEAP) && !defined(Q_OS_WIN)
constexpr size_t hugePage = size_t(2) << 20;
size_t mappedSize(size_t bytes) {
    return (bytes + hugePage - 1) / hugePage * hugePage;
}
#endif

#if !defined(KESTRUN_LARGE_BUFFER_ON_HEAP)
// The head of a record block, at its start. A block is aligned to its size, so a record finds its
// block by its address alone.
struct alignas(64) RecordBlock {
    // The records alive in the block, and one more while its thread still fills it.
    std::atomic<size_t> holds{1};
#ifdef Q_OS_WIN
    void *reservation = nullptr;
#endif
};

std::atomic<size_t> recordBlocks{0};

constexpr uintptr_t recordBlockMask = ~(uintptr_t(recordBlockBytes) - 1);

RecordBlock *makeRecordBlock() {
#ifdef Q_OS_WIN
    // Twice the size is reserved, and the aligned half of it committed.
    void *reservation = VirtualAlloc(nullptr, 2 * recordBlockBytes, MEM_RESERVE, PAGE_NOACCESS);
    if (!reservation)
        throw std::bad_alloc();
    void *aligned =
        reinterpret_cast<void *>((uintptr_t(reservation) + recordBlockBytes - 1) & recordBlockMask);
    if (!VirtualAlloc(aligned, recordBlockBytes, MEM_COMMIT, PAGE_READWRITE)) {
        VirtualFree(reservation, 0, MEM_RELEASE);
        throw std::bad_alloc();
    }
    auto *block = new (aligned) RecordBlock;
    block->reservation = reservation;
#else
    // Twice the size is mapped, then cut to its aligned half, which huge pages can fill.
    const size_t mapped = 2 * recordBlockBytes;
    void *area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = uintptr_t(area);
    const uintptr_t aligned = (start + recordBlockBytes - 1) & recordBlockMask;
    if (aligned > start)
        munmap(area, aligned - start);
    const uintptr_t end = aligned + recordBlockBytes;
    if (start + mapped > end)
        munmap(reinterpret_cast<void *>(end), start + mapped - end);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void *>(aligned), recordBlockBytes, MADV_HUGEPAGE);
#endif
    auto *block = new (reinterpret_cast<void *>(aligned)) RecordBlock;
#endif
    recordBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void dropRecordBlockHold(RecordBlock *block) noexcept {
    if (block->holds.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    recordBlocks.fetch_sub(1, std::memory_order_relaxed);
#ifdef Q_OS_WIN
    VirtualFree(block->reservation, 0, MEM_RELEASE);
#else
    munmap(block, recordBlockBytes);
#endif
}

// The block the calling thread fills, and where its free room begins.
struct RecordFiller {
    RecordBlock *block = nullptr;
    size_t used = 0;
    // A record made on this thread after this (by a later destructor) takes a block of its own,
    // which stays.
    ~RecordFiller() {
        if (block)
            dropRecordBlockHold(std::exchange(block, nullptr));
    }
};
thread_local RecordFiller recordFiller;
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

void *allocateRecord(size_t bytes, size_t alignment) {
#if defined(KESTRUN_LARGE_BUFFER_ON_HEAP)
    return ::operator new(bytes, std::align_val_t(alignment));
#else
    if (bytes > largestRecordBytes || alignment > alignof(RecordBlock))
        throw std::bad_alloc();
    RecordFiller &filler = recordFiller;
    const auto alignedFrom = [alignment](size_t offset) {
        return (offset + alignment - 1) & ~(alignment - 1);
    };
    size_t at = alignedFrom(filler.used);
    if (!filler.block || at + bytes > recordBlockBytes) {
        RecordBlock *fresh = makeRecordBlock();
        if (filler.block)
            dropRecordBlockHold(filler.block);
        filler.block = fresh;
        at = alignedFrom(sizeof(RecordBlock));
    }
    filler.block->holds.fetch_add(1, std::memory_order_relaxed);
    filler.used = at + bytes;
    return reinterpret_cast<char *>(filler.block) + at;
#endif
}

void releaseRecord(void *record, [[maybe_unused]] size_t bytes, [[maybe_unused]] size_t alignment) noexcept {
#if defined(KESTRUN_LARGE_BUFFER_ON_HEAP)
    ::operator delete(record, std::align_val_t(alignment));
#else
    dropRecordBlockHold(reinterpret_cast<RecordBlock *>(uintptr_t(record) & recordBlockMask));
#endif
}

size_t recordBlocksHeld() {
#if defined(KESTRUN_LARGE_BUFFER_ON_HEAP)
    return 0;
#else
    return recordBlocks.load(std::memory_order_relaxed);
#endif
}
