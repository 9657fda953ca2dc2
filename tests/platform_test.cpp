// The Linux stand-in for Win32 named shared memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/linux_control.h"
#include "platform/win32.h"

namespace {

class SharedBlock : public ::testing::Test {
protected:
    void SetUp() override {
        ns_ = "test.platform." + std::to_string(getpid());
        ASSERT_TRUE(platform_set_namespace(ns_.c_str()));
        platform_remove_block("Block");
    }
    void TearDown() override { platform_remove_block("Block"); }
    HANDLE create() { return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "Block"); }
    std::string ns_;
};

TEST_F(SharedBlock, NewBlockIsZeroAndAnOpenedOneKeepsItsWord) {
    int handles = platform_open_handles(), views = platform_open_views();
    HANDLE a = create();
    ASSERT_NE(a, nullptr);
    auto* wa = static_cast<volatile uint32_t*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(wa, nullptr);
    EXPECT_EQ(*wa, 0u);
    *wa = 2;
    HANDLE b = create();  // the same name opens the same block
    auto* wb = static_cast<volatile uint32_t*>(MapViewOfFile(b, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(wb, nullptr);
    EXPECT_EQ(*wb, 2u);
    EXPECT_EQ(platform_open_handles(), handles + 2);
    EXPECT_EQ(platform_open_views(), views + 2);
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
    EXPECT_STREQ(platform_namespace(), ns_.c_str());
}

}  // namespace
