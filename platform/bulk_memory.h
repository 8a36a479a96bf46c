#pragma once
// Memory for the large tables and the many small objects of a file's load. Besides its own work,
// a load of a large file mostly waits for fresh pages: each 4 KiB page costs a fault, and under a
// hypervisor a fault costs more than filling the page. Blocks from here are mapped apart from the
// heap, aligned to 2 MiB and advised for huge pages, so that a kernel that grants them faults once
// per 2 MiB. Where huge pages are off the blocks are plain pages and work alike.

#include <cstddef>
#include <memory>
#include <new>

namespace platform {

inline constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;

// A block of at least bytes, aligned to kHugePageBytes, its first bytes zero; throws
// std::bad_alloc.
void* bulk_map(std::size_t bytes);
// Gives back a block of bulk_map; bytes as asked for. The process keeps a few such blocks for the
// next of the same size, as the heap keeps what was freed.
void bulk_unmap(void* block, std::size_t bytes) noexcept;

// Tables of at least kBulkTableBytes come from bulk_map, smaller ones from the heap: a huge page
// for a small table would hold more memory than it saves faults.
inline constexpr std::size_t kBulkTableBytes = 512 * 1024;

template <class T> struct BulkAllocator : std::allocator<T> {
    using value_type = T;
    BulkAllocator() = default;
    template <class U> BulkAllocator(const BulkAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        if (n * sizeof(T) >= kBulkTableBytes)
            return static_cast<T*>(bulk_map(n * sizeof(T)));
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) >= kBulkTableBytes)
            bulk_unmap(p, n * sizeof(T));
        else
            std::allocator<T>::deallocate(p, n);
    }
    template <class U> bool operator==(const BulkAllocator<U>&) const noexcept { return true; }
};

// Room for the objects of one kind that a load makes by the thousand, in one block of bulk_map:
// slot i is for the object of index i (an invoice's place in its file, say), so objects made side
// by side on several threads still lie in file order, and each slot is taken at most once. The
// block goes when its maker and every object made in it are gone.
//
// Objects of a class that wants this make their room with new_object and give it back with
// delete_object (its own operator new and delete): each carries a small mark before it that
// says whether it lies in a slot or on the heap.
class BulkSlots {
public:
    // count slots for objects of at most objectBytes; throws std::bad_alloc.
    BulkSlots(std::size_t count, std::size_t objectBytes);
    ~BulkSlots();
    BulkSlots(const BulkSlots&) = delete;
    BulkSlots& operator=(const BulkSlots&) = delete;

    std::size_t count() const;
    std::size_t object_bytes() const;

    struct Block;

private:
    friend void* new_object(std::size_t, BulkSlots*, std::size_t);
    Block* m_block;
};

// Room for an object of bytes: slot i of room when there is room, i is one of them, the object
// fits and the slot was not taken before; else from the heap. Throws std::bad_alloc.
void* new_object(std::size_t bytes, BulkSlots* room = nullptr, std::size_t i = 0);
// Gives back the room of an object of new_object (null does nothing).
void delete_object(void* object) noexcept;
// True when the object of new_object lies in a slot (for the tests).
bool in_bulk_slot(const void* object) noexcept;

} // namespace platform
