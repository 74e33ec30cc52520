#include <malloc.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "text/blocks.h"
#include "text/counted.h"

TEST(KeptBlocks, AReleasedBlockServesTheNextRequestOfItsClass) {
    block_release_kept();
    EXPECT_EQ(block_kept_bytes(), 0u);
    void* a = block_take(40);
    ASSERT_NE(a, nullptr);
    std::memset(a, 'x', 40);
    block_give(a, 40);
    if (!block_keeping()) {  // the sanitizer build hands every block back at once
        EXPECT_EQ(block_kept_bytes(), 0u);
        return;
    }
    const size_t with_a = block_kept_bytes();  // the block and the array that holds it
    EXPECT_GE(with_a, 48u);                     // kept at its class's full size
    EXPECT_EQ(block_take(33), a);               // 33..48 octets: the same class
    EXPECT_EQ(block_kept_bytes(), with_a - 48);
    void* b = block_take(48);
    EXPECT_NE(b, a);
    std::memset(b, 'y', 48);  // a block is usable to the top of its class
    block_give(b, 48);
    block_give(a, 40);
    EXPECT_EQ(block_kept_bytes(), with_a + 48);
    EXPECT_EQ(block_take(48), a);  // the last one given back comes first
    block_give(a, 48);
    void* large = block_take(BLOCK_KEPT_MAX + 1);
    block_give(large, BLOCK_KEPT_MAX + 1);
    EXPECT_EQ(block_kept_bytes(), with_a + 48);  // large blocks are never kept
    block_release_kept();
    EXPECT_EQ(block_kept_bytes(), 0u);
}

TEST(KeptBlocks, CountedStringsAndTokensComeBackFromTheShelf) {
    block_release_kept();
    char* s = stcopy("emacs-19.34.tar.gz");
    char* first = s;
    st_release(s);
    s = stcopy("gcc-2.7.2.tar.gz");  // the same class of block
    if (block_keeping()) EXPECT_EQ(s, first);
    EXPECT_STREQ(s, "gcc-2.7.2.tar.gz");
    EXPECT_EQ(st_size(s), 17);  // the size stays the text's own, whatever the block
    st_release(s);
    TOKEN* list = tk_append_n("abcdef", 3, tk_append("x", nullptr));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->token, "abc");
    EXPECT_EQ(st_size(list->next->token), 4);
    tk_release_list(list);
    block_release_kept();
}

TEST(KeptBlocks, WhatIsKeptStaysWithinTheBound) {
    block_release_kept();
    std::vector<void*> blocks;
    const size_t count = BLOCK_KEPT_BYTES / 64 + 1000;
    blocks.reserve(count);
    for (size_t i = 0; i < count; ++i) blocks.push_back(block_take(64));
    for (void* b : blocks) block_give(b, 64);
    EXPECT_LE(block_kept_bytes(), BLOCK_KEPT_BYTES);
    if (block_keeping()) EXPECT_GE(block_kept_bytes(), BLOCK_KEPT_BYTES - 64);
    block_release_kept();
    EXPECT_EQ(block_kept_bytes(), 0u);
}

TEST(KeptBlocks, AThreadThatEndsHandsItsBlocksBack) {
    block_release_kept();
    mallopt(M_ARENA_MAX, 1);  // the thread allocates where mallinfo2 counts
    const size_t before = mallinfo2().uordblks;
    size_t kept_in_thread = 0;
    std::thread worker([&kept_in_thread] {
        std::vector<char*> strings;
        for (int i = 0; i < 10000; ++i) strings.push_back(stcopy("a string of some length"));
        for (char* s : strings) st_release(s);
        kept_in_thread = block_kept_bytes();
    });
    worker.join();
    if (block_keeping()) EXPECT_GT(kept_in_thread, 100000u);
    // Everything the thread took is back with the allocator (a little slack
    // for the thread's own bookkeeping).
    EXPECT_LT(mallinfo2().uordblks, before + 4096);
    EXPECT_EQ(block_kept_bytes(), 0u);  // nothing came to this thread's shelf
}

TEST(KeptBlocks, BlocksOutliveTheThreadThatMadeThemAndComeBackFromAnother) {
    block_release_kept();
    mallopt(M_ARENA_MAX, 1);
    const size_t before = mallinfo2().uordblks;
    std::vector<char*> strings;
    std::thread worker([&strings] {
        for (int i = 0; i < 20000; ++i) strings.push_back(stcopy(("string " + std::to_string(i)).c_str()));
    });
    worker.join();
    // The thread has ended; what it made is still whole, and released here.
    bool whole = true;
    for (int i = 0; i < 20000; ++i) whole = whole && strings[i] == "string " + std::to_string(i);
    EXPECT_TRUE(whole);
    for (char* s : strings) st_release(s);
    if (block_keeping()) EXPECT_GT(block_kept_bytes(), 20000u * 32);  // kept on this thread's shelf
    block_release_kept();
    strings.clear();
    strings.shrink_to_fit();
    EXPECT_LT(mallinfo2().uordblks, before + 4096);
}
