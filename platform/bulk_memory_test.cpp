// Large tables and the slots of a load's objects: where they lie, that each slot is taken once,
// and that a block is given back, to be used again, only when its maker and its last object are
// gone.
#include "platform/bulk_memory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

bool mapped(const void* p) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~(page - 1));
    return ::mincore(start, 1, &resident) == 0 || errno != ENOMEM;
}

bool huge_aligned(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) % platform::kHugePageBytes == 0;
}

struct Object {
    std::string name;
    std::int64_t value = 0;
};

} // namespace

TEST(BulkMemory, LargeTablesAreMappedApartAndSmallOnesStayOnTheHeap) {
    std::vector<std::uint16_t, platform::BulkAllocator<std::uint16_t>> table;
    table.resize(100);
    EXPECT_FALSE(huge_aligned(table.data()));
    for (std::uint16_t i = 0; i < 100; ++i)
        table[i] = i;
    table.resize(platform::kBulkTableBytes); // grows into a mapped block, the elements moved along
    EXPECT_TRUE(huge_aligned(table.data()));
    EXPECT_EQ(table[99], 99);
    EXPECT_EQ(table.back(), 0);
    const void* block = table.data();
    decltype(table)().swap(table);
    EXPECT_TRUE(mapped(block)); // kept for the next table of its size
    std::vector<std::uint16_t, platform::BulkAllocator<std::uint16_t>> next(platform::kBulkTableBytes);
    EXPECT_EQ(next.data(), block);
    EXPECT_EQ(next[99], 0); // value-initialised as any vector
}

TEST(BulkMemory, EachSlotIsTakenOnceAndWhatDoesNotFitGoesToTheHeap) {
    auto room = std::make_unique<platform::BulkSlots>(3, sizeof(Object));
    EXPECT_EQ(room->count(), 3u);
    EXPECT_GE(room->object_bytes(), sizeof(Object));
    void* a = platform::new_object(sizeof(Object), room.get(), 0);
    void* b = platform::new_object(sizeof(Object), room.get(), 2);
    void* again = platform::new_object(sizeof(Object), room.get(), 0); // slot 0 is taken
    void* beyond = platform::new_object(sizeof(Object), room.get(), 3);
    void* tooLarge = platform::new_object(room->object_bytes() + 1, room.get(), 1);
    void* heap = platform::new_object(sizeof(Object));
    EXPECT_TRUE(platform::in_bulk_slot(a));
    EXPECT_TRUE(platform::in_bulk_slot(b));
    for (void* p : {again, beyond, tooLarge, heap})
        EXPECT_FALSE(platform::in_bulk_slot(p));
    // Slots lie in index order, each aligned as the heap aligns.
    EXPECT_LT(a, b);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % alignof(std::max_align_t), 0u);
    for (void* p : {a, b, again, beyond, tooLarge, heap})
        platform::delete_object(p);
    platform::delete_object(nullptr);
}

TEST(BulkMemory, TheBlockStaysWhileAnObjectInItLivesAndIsThenUsedAgain) {
    // A size of its own, so that no block that an earlier test gave back is taken here.
    constexpr std::size_t kCount = 100000;
    auto room = std::make_unique<platform::BulkSlots>(kCount, sizeof(Object));
    auto* first = new (platform::new_object(sizeof(Object), room.get(), 0)) Object{"erste", 1};
    auto* last = new (platform::new_object(sizeof(Object), room.get(), kCount - 1)) Object{"letzte", 999};
    room.reset(); // the maker is gone, the objects are not
    // A block of the same size made now is another one: this one is still held.
    auto other = std::make_unique<platform::BulkSlots>(kCount, sizeof(Object));
    void* elsewhere = platform::new_object(sizeof(Object), other.get(), 0);
    EXPECT_NE(elsewhere, static_cast<void*>(first));
    platform::delete_object(elsewhere);
    other.reset();
    first->~Object();
    platform::delete_object(first);
    EXPECT_TRUE(mapped(last));
    EXPECT_EQ(last->name, "letzte");
    EXPECT_EQ(last->value, 999);
    void* const wasFirst = first;
    last->~Object();
    platform::delete_object(last);
    // Now both blocks are given back; the next block of the size is one of them, its slots free.
    auto again = std::make_unique<platform::BulkSlots>(kCount, sizeof(Object));
    void* slot0 = platform::new_object(sizeof(Object), again.get(), 0);
    void* slotLast = platform::new_object(sizeof(Object), again.get(), kCount - 1);
    EXPECT_TRUE(slot0 == wasFirst || slot0 == elsewhere);
    EXPECT_TRUE(platform::in_bulk_slot(slot0));
    EXPECT_TRUE(platform::in_bulk_slot(slotLast));
    platform::delete_object(slot0);
    platform::delete_object(slotLast);
}
