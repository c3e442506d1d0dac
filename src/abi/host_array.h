// Arrays that the library owns and hands to the host: a 16-byte header
// (4 bytes reserved, a 32-bit reference count, the 64-bit element count)
// right before element 0. The host gets the address of element 0, reads the
// count at offset -8, and never writes or frees the array.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace pelorin {

template <class T>
class THostArray {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 16);

   public:
    THostArray() = default;
    // `count` zeroed elements; no allocation for 0 (the host sees null).
    explicit THostArray(size_t count) {
        if (count == 0) return;
        auto* block =
            static_cast<unsigned char*>(::operator new(HeaderSize + count * sizeof(T), std::align_val_t(16)));
        std::memset(block, 0, HeaderSize + count * sizeof(T));
        const int32_t refcount = 1;
        const int64_t n = int64_t(count);
        std::memcpy(block + 4, &refcount, sizeof refcount);
        std::memcpy(block + 8, &n, sizeof n);
        FData = reinterpret_cast<T*>(block + HeaderSize);
    }
    ~THostArray() { Release(); }
    THostArray(THostArray&& other) noexcept : FData(std::exchange(other.FData, nullptr)) {}
    THostArray& operator=(THostArray&& other) noexcept {
        if (this != &other) {
            Release();
            FData = std::exchange(other.FData, nullptr);
        }
        return *this;
    }
    THostArray(const THostArray&) = delete;
    THostArray& operator=(const THostArray&) = delete;

    // Address of element 0, or null for an empty array.
    T* Data() const { return FData; }
    T& operator[](size_t i) const { return FData[i]; }

   private:
    static constexpr size_t HeaderSize = 16;

    void Release() {
        if (FData == nullptr) return;
        ::operator delete(reinterpret_cast<unsigned char*>(FData) - HeaderSize, std::align_val_t(16));
        FData = nullptr;
    }

    T* FData = nullptr;
};

}  // namespace pelorin
