// Memory for the device's big pixel planes: texture levels, the back buffer
// and the depth buffer. A frame sweeps several of these planes, each about
// 2 MiB; on 4 KiB pages that is ~500 page-table entries a plane, and after
// the paced present's sleep the TLB and caches are cold, so the walks cost
// as much as the pixels. Blocks of at least kHugeBlockBytes are therefore
// mapped on their own as whole 2 MiB pages on a 2 MiB boundary and marked
// for transparent huge pages before anything touches them; the kernel may
// still give small pages (huge pages off, none free), which only costs the
// speed. Smaller blocks come from operator new.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace platform::soft {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// Half a huge page: a block this big wastes at most as much as it uses.
// The 1000 x 504 depth buffer (984 KiB) stays on small pages.
constexpr std::size_t kHugeBlockBytes = std::size_t{1} << 20;

// `bytes` of memory aligned for any pixel type, or null when none can be
// had. A block of kHugeBlockBytes or more is zero-filled (fresh pages),
// starts on a 2 MiB boundary when the address space allows and spans
// HugeBlockSpan(bytes).
void* AllocatePixelBlock(std::size_t bytes) noexcept;
// Gives back a block AllocatePixelBlock returned for the same `bytes`.
void FreePixelBlock(void* block, std::size_t bytes) noexcept;
// What a block of `bytes` at or above kHugeBlockBytes occupies.
constexpr std::size_t HugeBlockSpan(std::size_t bytes) {
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// A std::allocator stand-in over the blocks above; stateless, so vectors of
// it copy, move and swap as std::vector does.
template <class T>
struct PixelAllocator {
    using value_type = T;
    PixelAllocator() noexcept = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* p = AllocatePixelBlock(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept { FreePixelBlock(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const PixelAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const PixelAllocator<U>&) const noexcept {
        return false;
    }
};

template <class T>
using PixelVector = std::vector<T, PixelAllocator<T>>;

}  // namespace platform::soft
