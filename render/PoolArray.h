// The one growable array of the render pools: a block kept between uses,
// grown when a use needs more and never shrunk, so steady-state use
// allocates nothing. Growing does not keep the contents (every user fills
// what it reads), and items start on a 64-byte boundary. Optional bytes
// after the items are the owner's (the channel buffers' guard zone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

const size_t PoolArrayAlign = 64;

template <typename T>
struct PoolArray {
    void* block;      // as allocated; null when none
    T* items;         // its aligned start
    size_t capacity;  // in items
};

// Room for count items; when it must grow, for at least least items. False,
// with the array as it was, when the memory cannot be had.
template <typename T>
bool PoolArray_Reserve(PoolArray<T>& array, size_t count, size_t least = 0, size_t tailBytes = 0) {
    if (array.block && count <= array.capacity) return true;
    size_t capacity = count < least ? least : count;
    if (capacity > (SIZE_MAX - PoolArrayAlign - tailBytes) / sizeof(T)) return false;
    void* block = ::operator new(capacity * sizeof(T) + tailBytes + PoolArrayAlign, std::nothrow);
    if (!block) return false;
    ::operator delete(array.block);
    array.block = block;
    array.items = (T*)(((uintptr_t)block + PoolArrayAlign - 1) & ~(uintptr_t)(PoolArrayAlign - 1));
    array.capacity = capacity;
    return true;
}

template <typename T>
void PoolArray_Release(PoolArray<T>& array) {
    ::operator delete(array.block);
    array = PoolArray<T>{nullptr, nullptr, 0};
}
