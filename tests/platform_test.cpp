// The Linux stand-in for Win32 named shared memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/linux_control.h"
#include "platform/win32.h"

namespace {

// Drives the file-mapping calls through their whole life: create or open by name, map, write,
// unmap, close. The fixture gives the process a namespace of its own, then removes any "Block"
// before and after each test, so that each starts without one. The tests follow the shared word,
// the counts of open handles and views, and whether the block exists, and they check that refused
// calls give null or false and leave nothing behind.
class SharedBlock : public ::testing::Test {
protected:
    void SetUp() override {
        ns_ = "test.platform." + std::to_string(getpid());
        // The process id keeps test processes that run at the same time from sharing one "Block".
        ASSERT_TRUE(platform_set_namespace(ns_.c_str()));
        platform_remove_block("Block");
    }
    void TearDown() override { platform_remove_block("Block"); }
    // The size is passed as a high and a low half, here 0 and 4, which is one 32-bit word.
    HANDLE create() { return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "Block"); }
    std::string ns_;
};

TEST_F(SharedBlock, NewBlockIsZeroAndAnOpenedOneKeepsItsWord) {
    // Taken as a baseline, so the checks below compare differences and do not depend on what else
    // is open.
    int handles = platform_open_handles(), views = platform_open_views();
    HANDLE a = create();
    ASSERT_NE(a, nullptr);
    // A length of 0 maps the whole block. The pointer is volatile so that each read goes to
    // memory, as the word also changes through the other view.
    auto* wa = static_cast<volatile uint32_t*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(wa, nullptr);
    EXPECT_EQ(*wa, 0u);
    *wa = 2;
    HANDLE b = create();  // the same name opens the same block
    auto* wb = static_cast<volatile uint32_t*>(MapViewOfFile(b, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(wb, nullptr);
    EXPECT_EQ(*wb, 2u);
    // Two handles are counted although both name one block: each successful create must be closed
    // separately.
    EXPECT_EQ(platform_open_handles(), handles + 2);
    EXPECT_EQ(platform_open_views(), views + 2);
    // The cast drops volatile, which does not convert implicitly to the parameter's pointer type.
    EXPECT_TRUE(UnmapViewOfFile(const_cast<uint32_t*>(wa)));
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_FALSE(CloseHandle(a)) << "a handle closes once";
    EXPECT_EQ(*wb, 2u) << "the block lives while a view is open";
    EXPECT_TRUE(UnmapViewOfFile(const_cast<uint32_t*>(wb)));
    EXPECT_TRUE(CloseHandle(b));
    EXPECT_EQ(platform_open_handles(), handles);
    EXPECT_EQ(platform_open_views(), views);
}

TEST_F(SharedBlock, InjectedFailuresAndBadArguments) {
    platform_fail_create(1);
    EXPECT_EQ(create(), nullptr);
    // The count of 1 was used up by the call before, so this create succeeds.
    HANDLE h = create();
    ASSERT_NE(h, nullptr);
    platform_fail_map(1);
    EXPECT_EQ(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 8), nullptr) << "longer than the block";
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "../etc"), nullptr);
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, ""), nullptr);
    EXPECT_FALSE(platform_set_namespace("a/b"));
    EXPECT_FALSE(platform_set_namespace(""));
    // The two refused names must leave the namespace from SetUp in force, or TearDown would look
    // for the block elsewhere.
    EXPECT_STREQ(platform_namespace(), ns_.c_str());
}

// A block lives while a handle or a view of it is open, and goes with the last of them; a
// later creator starts from zeros.
TEST_F(SharedBlock, LastHandleOrViewTakesTheBlockAlong) {
    HANDLE a = create();
    ASSERT_NE(a, nullptr);
    auto* w = static_cast<volatile uint32_t*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(platform_view_bytes(const_cast<uint32_t*>(w)), 4u);
    *w = 7;
    // The handle is closed before the view, so that from here the view alone keeps the block.
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_TRUE(platform_block_exists("Block")) << "the view still holds it";
    EXPECT_EQ(*w, 7u);
    EXPECT_TRUE(UnmapViewOfFile(const_cast<uint32_t*>(w)));
    EXPECT_FALSE(platform_block_exists("Block"));
    HANDLE b = create();
    auto* v = static_cast<volatile uint32_t*>(MapViewOfFile(b, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(v, nullptr);
    // A block that had outlived its last view would still show the 7 here.
    EXPECT_EQ(*v, 0u);
    EXPECT_TRUE(UnmapViewOfFile(const_cast<uint32_t*>(v)));
    EXPECT_TRUE(CloseHandle(b));
    EXPECT_FALSE(platform_block_exists("Block"));
}

// Sizes and names the service refuses with its failure result (null), as a gauge sees a
// failed call; an opened block keeps the size its creator gave it.
TEST_F(SharedBlock, SizesAndNamesBeyondAGaugeAreRefused) {
    // The size asked for is high * 2^32 + low. With (1, 0) the low half alone would read as zero
    // bytes, so the high half must be looked at too.
    auto make = [](uint32_t high, uint32_t low, const char* name) {
        return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, high, low, name);
    };
    EXPECT_EQ(make(1, 0, "Block"), nullptr) << "4 GiB";
    EXPECT_EQ(make(0, 0xFFFFFFFFu, "Block"), nullptr);
    EXPECT_EQ(make(0, 65537, "Block"), nullptr) << "one byte over 64 KiB";
    // This has to come before the first successful create of "Block" below, so that only a refused
    // call could have made it.
    EXPECT_FALSE(platform_block_exists("Block")) << "a refused block is not made";
    EXPECT_EQ(make(0, 4, "Local\\Block"), nullptr);
    EXPECT_EQ(make(0, 4, "Bl\nock"), nullptr);
    EXPECT_EQ(make(0, 4, std::string(201, 'B').c_str()), nullptr);
    // Both limits are inclusive: 65536 bytes and 200 characters pass, while 65537 and 201 were
    // refused above.
    HANDLE big = make(0, 65536, std::string(200, 'B').c_str());
    ASSERT_NE(big, nullptr) << "64 KiB and a 200-character name are a gauge's";
    EXPECT_TRUE(CloseHandle(big));
    HANDLE a = make(0, 4, "Block");
    HANDLE b = make(0, 8, "Block");  // opens the existing 4-byte block
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(MapViewOfFile(b, FILE_MAP_WRITE, 0, 0, 8), nullptr) << "longer than the block";
    // Mapping the whole block through the handle that asked for 8 bytes gives the creator's 4.
    void* v = MapViewOfFile(b, FILE_MAP_WRITE, 0, 0, 0);
    EXPECT_EQ(platform_view_bytes(v), 4u);
    EXPECT_TRUE(UnmapViewOfFile(v));
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_TRUE(CloseHandle(b));
}

}  // namespace
