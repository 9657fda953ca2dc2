// A word in a named shared block: see shared_word.h.
#include "shared_word.h"

#include <utility>

// Keeps one 32-bit word in a named Win32 file mapping; the constructor tries to open it, and a
// failed try leaves the object closed, so open() can be called again.
SharedWord::SharedWord(std::string name) : name_(std::move(name)) { open(); }

SharedWord::~SharedWord() { close(); }

bool SharedWord::open() {
    if (word_) return true;
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockBytes,
                                  name_.c_str());
    if (!mapping_) return false;
    word_ = static_cast<volatile uint32_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
    // Without a view the handle is given back, so mapping_ and word_ are either both set or both
    // null.
    if (!word_) {
        CloseHandle(mapping_);
        mapping_ = nullptr;
        return false;
    }
    return true;
}

void SharedWord::close() {
    if (word_) UnmapViewOfFile(const_cast<uint32_t*>(word_));
    if (mapping_) CloseHandle(mapping_);
    word_ = nullptr;
    mapping_ = nullptr;
}

void SharedWord::set(uint32_t word) {
    if (word_) *word_ = word;
}

uint32_t SharedWord::get() const { return word_ ? *word_ : 0; }
