#include "platform/soft/pixel_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform::soft {

namespace {

// A fresh private anonymous mapping, or null.
void* MapAnonymous(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// `span` bytes on a 2 MiB boundary: a mapping one huge page longer, less
// its ragged ends. Null when the address space has no such room.
void* MapAligned(std::size_t span) {
    const std::size_t reserved = span + kHugePageBytes;
    if (reserved < span) return nullptr;
    auto* base = static_cast<uint8_t*>(MapAnonymous(reserved));
    if (!base) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    const std::size_t head = (kHugePageBytes - address % kHugePageBytes) % kHugePageBytes;
    const std::size_t tail = reserved - head - span;
    if (head) munmap(base, head);
    if (tail) munmap(base + head + span, tail);
    return base + head;
}

}  // namespace

void* AllocatePixelBlock(std::size_t bytes) noexcept {
    if (bytes < kHugeBlockBytes) return ::operator new(bytes == 0 ? 1 : bytes, std::nothrow);
    const std::size_t span = HugeBlockSpan(bytes);
    if (span < bytes) return nullptr;
    void* block = MapAligned(span);
    if (!block) block = MapAnonymous(span);  // unaligned, still whole pages
    if (!block) return nullptr;
    // Before the first touch, so the first faults already take huge pages.
    // Refused (no transparent huge pages in this kernel) it stays small pages.
    madvise(block, span, MADV_HUGEPAGE);
    return block;
}

void FreePixelBlock(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kHugeBlockBytes) {
        ::operator delete(block);
        return;
    }
    munmap(block, HugeBlockSpan(bytes));
}

}  // namespace platform::soft
