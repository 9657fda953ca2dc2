// A 32-bit word at the start of a named shared block, held the way another gauge of the
// panel holds the APU state word it publishes: the block is created (zero-filled) or opened
// through the same Win32 services a gauge calls, and the word is written and read with
// plain aligned accesses. For hosts, tools and tests; the gauges make these calls themselves.
#pragma once

#include <stdint.h>

#include <string>

#include "win32.h"

class SharedWord {
public:
    static constexpr uint32_t kBlockBytes = 4;

    // Opens the block at once; is_open() tells whether that worked.
    explicit SharedWord(std::string name);
    ~SharedWord();
    SharedWord(const SharedWord&) = delete;
    SharedWord& operator=(const SharedWord&) = delete;

    // Creates or opens the block and maps it; false when either step fails.
    bool open();
    // Unmaps the block and closes the handle.
    void close();
    bool is_open() const { return word_ != nullptr; }

    void set(uint32_t word);   // no effect while closed
    uint32_t get() const;      // 0 while closed
    const std::string& name() const { return name_; }

private:
    std::string name_;
    HANDLE mapping_ = nullptr;
    volatile uint32_t* word_ = nullptr;
};
