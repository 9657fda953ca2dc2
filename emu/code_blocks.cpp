// Blocks of module code decoded once and kept: see code_blocks.h.
#include "emu/code_blocks.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>

#include "emu/machine_layout.h"
#include "emu/processor_rules.h"

namespace emu {

namespace {

uint64_t block_key(uint32_t address, uint32_t size) { return uint64_t(address) << 32 | size; }
size_t slot_of(uint32_t address) { return (address ^ (address >> 12)) & (kBlockSlots - 1); }

}  // namespace

const Emulator::CodeBlock& Emulator::block_at(uint32_t address, uint32_t size) {
    uint64_t key = block_key(address, size);
    if (block_slots_.empty()) block_slots_.resize(kBlockSlots);
    BlockSlot& slot = block_slots_[slot_of(address)];
    if (slot.block && slot.key == key && slot.generation == code_generation_) return *slot.block;
    std::unique_ptr<CodeBlock>& kept = code_blocks_[key];
    if (!kept) {
        kept = std::make_unique<CodeBlock>();
        CodeBlock& b = *kept;
        b.address = address;
        b.bytes = size;
        const uint8_t* code = host_at(address, size);
        if (size_t cs = decoder(); cs && code && size) {
            cs_insn* insn = cs_malloc(cs);
            const uint8_t* p = code;
            size_t left = size;
            uint64_t at = address;
            bool watched = false;
            while (left && cs_disasm_iter(cs, &p, &left, &at, insn)) {
                uint32_t start = static_cast<uint32_t>(insn->address);
                bool in_module = false;
                for (const EmuRange& m : modules_) in_module = in_module || (start >= m.begin && start < m.end);
                X87Step s;
                s.index = static_cast<uint32_t>(b.starts.size());
                s.kind = x87_kind(insn->bytes, insn->size);
                uint32_t absolute = 0;
                s.effect = x87_effect(insn->bytes, insn->size, &absolute);
                if (s.effect == kLoadsKnownWord) {
                    // The word is known when no one can change it: read-only module memory.
                    const uint8_t* w = read_only(absolute, 2) ? host_at(absolute, 2) : nullptr;
                    if (w) {
                        s.word = static_cast<uint16_t>(w[0] | w[1] << 8);
                        if (std::find(known_words_.begin(), known_words_.end(), absolute) == known_words_.end()) {
                            if (known_words_.empty() || absolute < known_words_begin_) known_words_begin_ = absolute;
                            if (known_words_.empty() || absolute + 2 > known_words_end_) known_words_end_ = absolute + 2;
                            known_words_.push_back(absolute);
                        }
                    } else {
                        s.effect = kLoadsUnknownWord;
                    }
                }
                if (s.kind != kNotX87 || s.effect != kKeepsWords) b.x87.push_back(s);
                watched = watched || processor_rules(insn->bytes, insn->size) != kRuleJudged;
                b.waits = b.waits || s.kind == kQuiet || s.kind == kSignals;
                b.keeps_words = b.keeps_words && s.effect == kKeepsWords;
                b.starts.push_back(start);
                b.in_module.push_back(in_module);
                b.module_count += in_module;
            }
            // A lock prefix the processor refuses, or a data segment loaded, is watched one
            // instruction at a time (Emulator::check_processor).
            b.whole = left == 0 && !b.starts.empty() && !watched;
            cs_free(insn, 1);
        }
    }
    slot.key = key;
    slot.block = kept.get();
    slot.generation = code_generation_;
    slot.plain = kept->whole && kept->x87.empty();
    slot.keeps_words = kept->whole && kept->keeps_words;
    slot.count = static_cast<uint32_t>(kept->starts.size());
    slot.module_count = kept->module_count;
    return *kept;
}

// The machine's Capstone handle, opened on first use (0 when it cannot be).
size_t Emulator::decoder() {
    if (!disassembler_) {
        csh cs = 0;
        if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs) == CS_ERR_OK) disassembler_ = cs;
    }
    return disassembler_;
}

// A block met before, run whole with no x87 instruction to judge (see on_block), counted
// from the table in front alone, as count_block counts it when it passes the budget and the
// call's limit; false for any other (on_block then takes the long way).
bool Emulator::count_known(uint32_t address, uint32_t size) {
    if (block_slots_.empty() || profile) return false;
    const BlockSlot& slot = block_slots_[slot_of(address)];
    bool masked = x87_cw_known_ && (x87_cw_ & 0x3F) == 0x3F;
    if (!(slot.plain || (masked && slot.keeps_words)) || slot.key != block_key(address, size) ||
        slot.generation != code_generation_)
        return false;
    uint64_t k = slot.count;
    if (all_instructions_ + k > instruction_budget) return false;
    if (frame_count_ && all_instructions_ + k - top_frame().start_all > instruction_limit) return false;
    all_instructions_ += k;
    module_instructions_ += slot.module_count;
    current_block_ = counted_block_ = slot.block;
    return true;
}

// What was decoded no longer holds: code changed, or a module came or went.
void Emulator::forget_code() {
    ++code_generation_;  // every slot of the table in front goes stale at once
    if (!code_blocks_.empty()) code_blocks_.clear();
    if (!x87_kinds_.empty()) x87_kinds_.clear();
    if (!processor_rules_.empty()) processor_rules_.clear();
    if (!lengths_.empty()) lengths_.clear();
    known_words_.clear();
    current_block_ = counted_block_ = nullptr;
}

}  // namespace emu
