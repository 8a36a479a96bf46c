#include "platform/bulk_memory.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <vector>

namespace platform {

namespace {

// The length mapped for a block of bytes: whole huge pages.
std::size_t whole_pages(std::size_t bytes) noexcept {
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// Every object of new_object has this mark before it: the block of its slot, null on the heap.
// Its size keeps the object aligned as the heap aligns.
struct alignas(16) Mark {
    BulkSlots::Block* block;
};
static_assert(sizeof(Mark) == 16);

Mark* mark_of(const void* object) {
    return static_cast<Mark*>(const_cast<void*>(object)) - 1;
}

// Blocks given back are kept for the next ones of the same length, up to kKeptBytes in all, as
// the heap keeps what was freed: a file loaded again, or the next file of a batch, then finds its
// pages mapped instead of faulting them in afresh.
constexpr std::size_t kKeptBytes = 64 * 1024 * 1024;

struct Kept {
    std::mutex mutex;
    std::vector<std::pair<void*, std::size_t>> blocks; // start and mapped length
    std::size_t bytes = 0;
};

Kept& kept() {
    static Kept* k = new Kept; // never destroyed: blocks may be given back while the process ends
    return *k;
}

void* take_kept(std::size_t laenge) {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    for (auto it = k.blocks.begin(); it != k.blocks.end(); ++it)
        if (it->second == laenge) {
            void* block = it->first;
            k.bytes -= laenge;
            k.blocks.erase(it);
            return block;
        }
    return nullptr;
}

bool keep(void* block, std::size_t laenge) {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    if (k.bytes + laenge > kKeptBytes)
        return false;
    k.blocks.emplace_back(block, laenge);
    k.bytes += laenge;
    return true;
}

} // namespace

void* bulk_map(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(-1) - 2 * kHugePageBytes)
        throw std::bad_alloc();
    const std::size_t laenge = whole_pages(bytes);
    if (void* block = take_kept(laenge)) {
        std::memset(block, 0, bytes);
        return block;
    }
    // Mapped one huge page longer, then cut to a 2 MiB-aligned start: a huge page needs an aligned
    // range that lies wholly inside the mapping.
    void* roh = ::mmap(nullptr, laenge + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    if (roh == MAP_FAILED)
        throw std::bad_alloc();
    const auto anfang = reinterpret_cast<std::uintptr_t>(roh);
    const std::uintptr_t ausgerichtet = (anfang + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    if (ausgerichtet > anfang)
        ::munmap(roh, ausgerichtet - anfang);
    const std::size_t rest = kHugePageBytes - (ausgerichtet - anfang);
    if (rest > 0)
        ::munmap(reinterpret_cast<void*>(ausgerichtet + laenge), rest);
    // Only advice: without huge pages the block is plain pages.
    ::madvise(reinterpret_cast<void*>(ausgerichtet), laenge, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(ausgerichtet);
}

void bulk_unmap(void* block, std::size_t bytes) noexcept {
    if (!block)
        return;
    const std::size_t laenge = whole_pages(bytes);
    bool behalten = false;
    try {
        behalten = keep(block, laenge);
    } catch (...) { // no room to note it: given back to the system
    }
    if (!behalten)
        ::munmap(block, laenge);
}

struct BulkSlots::Block {
    std::atomic<std::size_t> holders; // the maker and each object made in a slot
    std::size_t count;
    std::size_t stride; // bytes of a slot: the mark and the object
    std::size_t mapped; // bytes asked of bulk_map

    // The first slot, after the block's own fields.
    static constexpr std::size_t kFirstSlot = 64;
    char* slot(std::size_t i) { return reinterpret_cast<char*>(this) + kFirstSlot + i * stride; }
    void release() noexcept {
        if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const std::size_t bytes = mapped;
            this->~Block();
            bulk_unmap(this, bytes);
        }
    }
};

BulkSlots::BulkSlots(std::size_t count, std::size_t objectBytes) {
    const std::size_t stride = (sizeof(Mark) + objectBytes + alignof(Mark) - 1) / alignof(Mark) * alignof(Mark);
    if (objectBytes > static_cast<std::size_t>(-1) / 2 || (count > 0 && stride > (static_cast<std::size_t>(-1) / 2) / count))
        throw std::bad_alloc();
    const std::size_t mapped = Block::kFirstSlot + count * stride;
    m_block = ::new (bulk_map(mapped)) Block{{1}, count, stride, mapped};
}

BulkSlots::~BulkSlots() {
    m_block->release();
}

std::size_t BulkSlots::count() const {
    return m_block->count;
}

std::size_t BulkSlots::object_bytes() const {
    return m_block->stride - sizeof(Mark);
}

void* new_object(std::size_t bytes, BulkSlots* room, std::size_t i) {
    if (room && i < room->m_block->count && bytes <= room->object_bytes()) {
        BulkSlots::Block* block = room->m_block;
        auto* mark = reinterpret_cast<Mark*>(block->slot(i));
        // A fresh slot's mark is zero: the first to set it has the slot.
        BulkSlots::Block* frei = nullptr;
        if (std::atomic_ref<BulkSlots::Block*>(mark->block).compare_exchange_strong(frei, block)) {
            block->holders.fetch_add(1, std::memory_order_relaxed);
            return mark + 1;
        }
    }
    auto* mark = static_cast<Mark*>(::operator new(sizeof(Mark) + bytes));
    mark->block = nullptr;
    return mark + 1;
}

void delete_object(void* object) noexcept {
    if (!object)
        return;
    Mark* mark = mark_of(object);
    if (BulkSlots::Block* block = std::atomic_ref<BulkSlots::Block*>(mark->block).load(std::memory_order_relaxed))
        block->release();
    else
        ::operator delete(mark);
}

bool in_bulk_slot(const void* object) noexcept {
    return object && std::atomic_ref<BulkSlots::Block*>(mark_of(object)->block).load() != nullptr;
}

} // namespace platform
