// Generated module code run on the machine with its fast paths and on the exact machine;
// see machine_diff.h.
#include "machine_diff.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <random>

#include "emu/emu_machine.h"

namespace machine_diff {

namespace {

// Bytes of code as they are emitted, at a known address.
struct Code {
    uint32_t at;  // address of the next byte
    std::vector<uint8_t> bytes;
    void b(std::initializer_list<uint8_t> v) {
        bytes.insert(bytes.end(), v.begin(), v.end());
        at += static_cast<uint32_t>(v.size());
    }
    void d(uint32_t v) { b({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
};

struct Function {
    uint32_t slot = 0;
    bool callback = false;  // one argument, one x87 result; else a routine of none
};

struct Gen {
    Choices& c;
    std::vector<Function> functions;
    std::string listing;
    uint32_t pick(uint32_t n) { return c.next(n); }
    template <class T>
    T pick_of(std::initializer_list<T> v) {
        return *(v.begin() + pick(static_cast<uint32_t>(v.size())));
    }
    uint32_t any_slot_of(bool callback) {
        std::vector<uint32_t> s;
        for (const Function& f : functions)
            if (f.callback == callback) s.push_back(f.slot);
        return s.empty() ? functions[0].slot : s[pick(static_cast<uint32_t>(s.size()))];
    }
    // Where a write of module code lands: its data, the closed record, its own field, the
    // end of its data running into read-only data, two writable sections, host memory,
    // read-only data.
    uint32_t data_address() {
        switch (pick(10)) {
        case 0: return kRecord + 4 * pick(16);
        case 1: return kOwn + pick(2) * 4;
        case 2: return kData + 0xFFC + pick(4);
        case 3: return kBss1 + 0xFFE;
        case 4: return kRdata + 4 * pick(8);
        default: return kScratch + 4 * pick(16);
        }
    }
    void call_service(Code& k, int service) { k.b({0xFF, 0x15}), k.d(kServices + 4 * static_cast<uint32_t>(service)); }
    void piece(Code& k, int depth);
    void patch_ahead(Code& k);
    void x87_division(Code& k);
    void segments(Code& k);
    void loop(Code& k, int depth);
};

// A write into the instruction after it: [patcher] [T: mov eax, imm32] [add ecx, eax]. The
// new bytes are a new immediate, another instruction of the same length (mov ecx, imm32)
// or one the processor or Windows refuses.
void Gen::patch_ahead(Code& k) {
    uint32_t value = pick(4) == 0 ? 0x90909090u : 0x1000u + pick(0x1000);
    uint8_t opcode = pick_of<uint8_t>({0xB9, 0xB9, 0xB9, 0xF4, 0xFA, 0xCC, 0xE4});  // mov ecx / hlt cli int3 in
    bool new_opcode = pick(4) == 0;
    int how = static_cast<int>(pick(10));
    // Every patcher's length is known before it is emitted: T follows it.
    static const uint32_t lengths[10] = {7, 10, 10, 21, 17, 27, 11, 16, 10, 14};
    uint32_t t = k.at + lengths[how];
    uint32_t start = k.at;
    switch (how) {
    case 0:  // mov byte [T or T+1], v
        k.b({0xC6, 0x05}), k.d(new_opcode ? t : t + 1), k.b({new_opcode ? opcode : uint8_t(value)});
        break;
    case 1:  // mov dword [T+1], v
        k.b({0xC7, 0x05}), k.d(t + 1), k.d(value);
        break;
    case 2:  // push edi; mov edi, T+1; mov al, v; stosb; pop edi
        k.b({0x57, 0xBF}), k.d(t + 1), k.b({0xB0, uint8_t(value), 0xAA, 0x5F});
        break;
    case 3:  // push esi; push edi; mov esi, patterns; mov edi, T+1; mov ecx, 4; rep movsb; pop edi; pop esi
        k.b({0x56, 0x57, 0xBE}), k.d(kPatterns + 4 * pick(4)), k.b({0xBF}), k.d(t + 1), k.b({0xB9}), k.d(4),
            k.b({0xF3, 0xA4, 0x5F, 0x5E});
        break;
    case 4:  // push v; fild dword [esp]; add esp, 4; fistp dword [T+1]
        k.b({0x68}), k.d(value), k.b({0xDB, 0x04, 0x24, 0x83, 0xC4, 0x04, 0xDB, 0x1D}), k.d(t + 1);
        break;
    case 5:  // push ebx; mov eax, [T+1]; mov edx, [T+5]; mov ebx, v; mov ecx, edx; cmpxchg8b [T+1]; pop ebx
        k.b({0x53, 0xA1}), k.d(t + 1), k.b({0x8B, 0x15}), k.d(t + 5), k.b({0xBB}), k.d(value),
            k.b({0x89, 0xD1, 0x0F, 0xC7, 0x0D}), k.d(t + 1), k.b({0x5B});
        break;
    case 6:  // mov eax, v; xchg [T+1], eax
        k.b({0xB8}), k.d(value), k.b({0x87, 0x05}), k.d(t + 1);
        break;
    case 7:  // the host adds to it: push v; push T+1; call host_add
        k.b({0x68}), k.d(value), k.b({0x68}), k.d(t + 1), call_service(k, kHostAdd);
        break;
    case 8:  // add dword [T+1], v: a new immediate each time it runs
        k.b({0x81, 0x05}), k.d(t + 1), k.d(value);
        break;
    default:  // a push with the stack in code: mov edx, esp; mov esp, T+5; push v; mov esp, edx
        k.b({0x89, 0xE2, 0xBC}), k.d(t + 5), k.b({0x68}), k.d(value), k.b({0x89, 0xD4});
        break;
    }
    if (k.at != t) {  // a patcher's length is off: a fault of the generator itself
        fprintf(stderr, "machine_diff: patcher %d is %u bytes, not %u\n", how, k.at - start, lengths[how]);
        abort();
    }
    k.b({0xB8}), k.d(0x11111111u * (1 + pick(8))), k.b({0x01, 0xC1});  // T: mov eax, imm32; add ecx, eax
    listing += " patch" + std::to_string(how);
}

// The caller's control word kept on the stack, a word from memory loaded (read-only or
// writable, masking every exception or not, or straddling the two pages), a division, its
// result dropped, the flags cleared or not, the caller's word given back.
void Gen::x87_division(Code& k) {
    uint32_t word = pick_of<uint32_t>({kReadOnlyMasked, kReadOnlyUnmasked, kWordMasked, kWordUnmasked, kStraddle, kStraddle});
    k.b({0x83, 0xEC, 0x04, 0xD9, 0x3C, 0x24, 0xD9, 0x2D}), k.d(word);  // sub esp, 4; fnstcw [esp]; fldcw [word]
    switch (pick(3)) {
    case 0: k.b({0xD9, 0xE8, 0xD9, 0xEE, 0xDE, 0xF9}); break;  // 1 / 0
    case 1: k.b({0xD9, 0xEE, 0xD9, 0xEE, 0xDE, 0xF9}); break;  // 0 / 0
    default: k.b({0xD9, 0xE8, 0xD9, 0xE8, 0xDE, 0xC1}); break;  // 1 + 1
    }
    k.b({0xDD, 0xD8});                       // fstp st0
    if (pick(4)) k.b({0xDB, 0xE2});          // fnclex
    k.b({0xD9, 0x2C, 0x24, 0x83, 0xC4, 0x04});  // fldcw [esp]; add esp, 4
    listing += " x87";
}

// A data segment register loaded from CS, SS, DS or the null selector, an access through
// it, and mostly the register put back.
void Gen::segments(Code& k) {
    switch (pick(4)) {
    case 0: k.b({0x8C, 0xC8}); break;  // mov eax, cs
    case 1: k.b({0x8C, 0xD0}); break;  // mov eax, ss
    case 2: k.b({0x8C, 0xD8}); break;  // mov eax, ds
    default: k.b({0x31, 0xC0}); break;  // xor eax, eax: the null selector
    }
    int reg = static_cast<int>(pick(3));  // DS ES FS
    static const uint8_t load[3] = {0xD8, 0xC0, 0xE0}, prefix[3] = {0x3E, 0x26, 0x64};
    k.b({0x8E, load[reg]});
    switch (pick(3)) {
    case 0: k.b({prefix[reg], 0xA3}), k.d(kScratch + 4 * pick(8)); break;  // mov seg:[scratch], eax
    case 1: k.b({prefix[reg], 0xA1}), k.d(kScratch + 4 * pick(8)); break;  // mov eax, seg:[scratch]
    default: break;
    }
    if (pick(4)) k.b({0x8C, 0xD0, 0x8E, load[reg]});  // mov eax, ss; mov seg, eax
    listing += " segments";
}

// A counted loop around a piece, or one that changes its own code on every pass:
// inc byte [imm]; mov al, imm. Now and then one without end.
void Gen::loop(Code& k, int depth) {
    uint32_t n = pick(6) == 0 ? 0x7FFFFFFFu : 1 + pick(40);
    k.b({0xB9}), k.d(n);  // mov ecx, n
    uint32_t top = k.at;
    k.b({0x51});  // push ecx: the body may use it
    if (pick(2)) {
        k.b({0xFE, 0x05}), k.d(k.at + 5), k.b({0xB0, 0x00});  // inc byte [imm of the mov]; mov al, imm
        listing += " rewriting-loop";
    } else {
        piece(k, depth + 1);
        listing += " loop";
    }
    k.b({0x59, 0x49});  // pop ecx; dec ecx
    int32_t back = static_cast<int32_t>(top) - static_cast<int32_t>(k.at + 6);
    k.b({0x0F, 0x85}), k.d(static_cast<uint32_t>(back));  // jnz top
}

void Gen::piece(Code& k, int depth) {
    // Mostly code that runs on; now and then what stops it.
    static const int weights[12] = {6, 5, 6, 4, 4, 2, 2, 3, 1, 2, 2, 1};
    int total = 0, kind = 0;
    for (int i = 0; i < (depth > 0 ? 9 : 12); ++i) total += weights[i];
    for (int r = static_cast<int>(pick(static_cast<uint32_t>(total))); r >= weights[kind]; ++kind) r -= weights[kind];
    switch (kind) {
    case 0:  // arithmetic
        switch (pick(4)) {
        case 0: k.b({0x05}), k.d(pick(0x10000)); break;      // add eax, imm
        case 1: k.b({0x31, 0xC8, 0x89, 0xC1}); break;        // xor eax, ecx; mov ecx, eax
        case 2: k.b({0x6B, 0xC0, uint8_t(pick(256))}); break;  // imul eax, eax, imm8
        default: k.b({0x8D, 0x14, 0x48, 0x0F, 0x94, 0xC2}); break;  // lea edx, [eax + ecx*2]; sete dl
        }
        listing += " alu";
        break;
    case 1:  // a write into data: moves, and writes the emulator does without saying where it stands
        switch (pick(5)) {
        case 0: k.b({0xA3}), k.d(data_address()); break;                           // mov [a], eax
        case 1: k.b({0xC6, 0x05}), k.d(data_address()), k.b({uint8_t(pick(256))}); break;  // mov byte [a], v
        case 2: k.b({0x66, 0xA3}), k.d(data_address()); break;                    // mov [a], ax
        case 3: k.b({0x87, 0x05}), k.d(data_address()); break;                    // xchg [a], eax
        default:  // push eax; fild dword [esp]; add esp, 4; fistp dword [a]
            k.b({0x50, 0xDB, 0x04, 0x24, 0x83, 0xC4, 0x04, 0xDB, 0x1D}), k.d(data_address());
            break;
        }
        listing += " store";
        break;
    case 2: patch_ahead(k); break;
    case 3: {  // another function's first instruction patched: a new immediate or a refused opcode
        uint32_t target = slot_address(functions[pick(static_cast<uint32_t>(functions.size()))].slot);
        for (const Function& f : functions)  // mostly one that can be written
            if (f.slot >= 16 && pick(2)) target = slot_address(f.slot);
        // Its opening (nop; mov eax, imm32; mov eax, eax): the immediate added to, the nop made
        // a lock prefix (a lock on a move: #UD) or a refused instruction, or the last move
        // made mov ds, eax.
        switch (pick(4)) {
        case 0: k.b({0x81, 0x05}), k.d(target + 2), k.d(0x100 + pick(0x1000)); break;  // add dword [imm], v
        case 1: k.b({0xC6, 0x05}), k.d(target), k.b({pick_of<uint8_t>({0xF0, 0xF4, 0xFA, 0xCC, 0x90})}); break;
        case 2: k.b({0x66, 0xC7, 0x05}), k.d(target + 6), k.b({0x8E, 0xD8}); break;  // mov word [..], 0xd88e
        default: k.b({0x66, 0xC7, 0x05}), k.d(target + 6), k.b({0x89, 0xC0}); break;  // back to mov eax, eax
        }
        listing += " patch-other";
        break;
    }
    case 4: x87_division(k); break;
    case 5: {  // a control word in memory changed: masking all, or leaving invalid or zero divide unmasked
        uint32_t at = pick_of<uint32_t>({kWordMasked, kWordUnmasked, kStraddle, kStraddle});
        k.b({0xC6, 0x05}), k.d(at), k.b({pick_of<uint8_t>({0x3F, 0x3E, 0x7F, 0x3B})});
        listing += " control-word";
        break;
    }
    case 6: segments(k); break;
    case 7:  // the host: a routine that does nothing, a write on the module's behalf, callbacks
        switch (pick(3)) {
        case 0: call_service(k, kNoop); break;
        case 1: k.b({0x68}), k.d(pick(0x10000)), k.b({0x68}), k.d(data_address()), call_service(k, kHostAdd); break;
        default: k.b({0x68}), k.d(slot_address(any_slot_of(true))), call_service(k, kCallbacks); break;
        }
        listing += " host";
        break;
    case 8:  // a lock prefix: on an instruction that takes one, or one that does not
        if (pick(2)) k.b({0xF0, 0x01, 0x05}), k.d(kScratch);
        else k.b({0xF0, 0x89, 0xC0});
        listing += " lock";
        break;
    case 9: loop(k, depth); break;
    case 10: {  // a call of another routine (recursion ends at the limit or the stack)
        uint32_t target = slot_address(any_slot_of(false));
        k.b({0xE8}), k.d(target - (k.at + 4));
        listing += " call";
        break;
    }
    default:  // the convention broken: EBX not kept, or the direction flag left set
        if (pick(2)) k.b({0xBB, 0x01, 0x00, 0x00, 0x00});  // mov ebx, 1
        else k.b({0xFD});                                  // std
        listing += " breaks-convention";
        break;
    }
}

void put32(std::vector<uint8_t>& image, uint32_t address, uint32_t v) { memcpy(&image[address - kBase], &v, 4); }
void put16(std::vector<uint8_t>& image, uint32_t address, uint16_t v) { memcpy(&image[address - kBase], &v, 2); }

// Data: control words, the straddling word's halves (the low byte as given), patterns for
// string moves.
void set_data(std::vector<uint8_t>& image, uint8_t straddle_low) {
    put16(image, kWordMasked, 0x037F);
    put16(image, kWordUnmasked, 0x037E);
    put16(image, kReadOnlyMasked, 0x037F);
    put16(image, kReadOnlyUnmasked, 0x037E);
    image[kStraddle - kBase] = straddle_low;
    image[kStraddle + 1 - kBase] = 0x03;
    const uint32_t patterns[4] = {0x00001234, 0x90909090, 0x0BFA90F4, 0xCCCCCCCC};
    for (int i = 0; i < 4; ++i) put32(image, kPatterns + 4 * static_cast<uint32_t>(i), patterns[i]);
}


// The counts of a run.
Outcome& finish(Outcome& o, const emu::Emulator& e) {
    o.instructions = e.instructions();
    o.module_instructions = e.module_instructions();
    for (const emu::Emulator::CallStat& s : e.calls)
        o.calls.push_back(s.what + " depth " + std::to_string(s.depth) + " " + std::to_string(s.instructions));
    return o;
}

}  // namespace

Choices seeded(uint32_t seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return {[rng](uint32_t n) { return n ? static_cast<uint32_t>((*rng)() % n) : 0; }};
}

Choices from_bytes(const uint8_t* data, size_t size) {
    auto at = std::make_shared<size_t>(0);
    std::vector<uint8_t> bytes(data, data + size);
    return {[at, bytes](uint32_t n) -> uint32_t {
        if (!n) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 2; ++i) v = v << 8 | (*at < bytes.size() ? bytes[(*at)++] : 0);
        return v % n;
    }};
}

Program generate(Choices& c) {
    Gen g{c, {}, {}};
    Program p;
    p.rewritable = c.next(3) != 0;
    p.image.assign(kImageSize, 0);
    // Functions in distinct slots, the first a routine.
    uint32_t count = 2 + c.next(4);
    std::vector<bool> used(kSlots, false);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t s = p.rewritable && c.next(3) ? 16 + c.next(kSlots - 16) : c.next(kSlots);
        while (used[s]) s = (s + 1) % kSlots;
        used[s] = true;
        g.functions.push_back({s, i > 0 && c.next(3) == 0});
    }
    for (const Function& f : g.functions) {
        Code k{slot_address(f.slot), {}};
        k.b({0x90, 0xB8}), k.d(0x100 + f.slot), k.b({0x89, 0xC0});  // nop; mov eax, imm32; mov eax, eax: targets
        g.listing += (f.callback ? "\ncallback " : "\nroutine ") + std::to_string(f.slot) + ":";
        for (uint32_t n = 1 + c.next(5); n > 0; --n) g.piece(k, 0);
        if (f.callback) k.b({0x50, 0xDB, 0x04, 0x24, 0x58, 0xC2, 0x04, 0x00});  // push eax; fild [esp]; pop eax; ret 4
        else k.b({0xC3});
        if (k.bytes.size() > kSlot) k.bytes.resize(kSlot);  // cut off: runs into the next slot
        memcpy(&p.image[slot_address(f.slot) - kBase], k.bytes.data(), k.bytes.size());
    }
    for (uint32_t n = 1 + c.next(3); n > 0; --n) p.routines.push_back(slot_address(g.any_slot_of(false)));
    set_data(p.image, g.pick_of<uint8_t>({0x7F, 0x3E, 0x00}));
    p.listing = g.listing;
    return p;
}

Program assemble(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& code, bool rewritable,
                 const std::vector<uint32_t>& routines) {
    Program p;
    p.rewritable = rewritable;
    p.image.assign(kImageSize, 0);
    for (const auto& [at, bytes] : code) {
        memcpy(&p.image[at - kBase], bytes.data(), bytes.size());
        char line[32];
        snprintf(line, sizeof line, "\n0x%08x:", at);
        p.listing += line;
        for (uint8_t b : bytes) {
            snprintf(line, sizeof line, " %02x", b);
            p.listing += line;
        }
    }
    p.routines = routines;
    set_data(p.image, 0x7F);
    return p;
}


Outcome run(const Program& p, bool exact) {
    Outcome o;
    emu::Emulator e;
    e.exact = exact;
    e.instruction_limit = 20000;
    e.instruction_budget = 400000;
    e.record_calls = true;
    std::vector<uint8_t> image = p.image;

    // The host's routines, as the stubs of a module's imports.
    emu::WritePolicy callback_policy;
    uint32_t stubs[3];
    stubs[kNoop] = e.add_stub("noop", 0, [] { return 0x1234u; });
    // Adds to a word of the module on its behalf, as a service writes a value for it: the
    // bytes change each time.
    stubs[kHostAdd] = e.add_stub("host_add", 8, [&e] {
        uint32_t address = e.stub_arg(0), value = e.stub_arg(1) + e.read32(address);
        e.check_write(address, 4, "host_add");
        e.write(address, &value, 4);
        return 0u;
    });
    stubs[kCallbacks] = e.add_stub("callbacks", 4, [&e, &o, &callback_policy] {
        uint32_t address = e.stub_arg(0);
        auto left = std::make_shared<int>(2);  // the same callback twice
        e.chain_calls(
            [&callback_policy, address, left](emu::Emulator::Call& c) {
                if ((*left)-- == 0) return false;
                char name[32];
                snprintf(name, sizeof name, "callback at 0x%08x", address);
                c.what = name;
                c.address = address;
                c.args = {kOwn};
                c.fpu_results = 1;
                c.policy = &callback_policy;
                return true;
            },
            [&o](const emu::Emulator::Result& r) { o.callbacks.push_back(std::to_string(r.st0)); });
        return 0u;
    });
    for (int i = 0; i < 3; ++i) put32(image, kServices + 4 * static_cast<uint32_t>(i), stubs[i]);

    auto ranges = [](std::initializer_list<emu::EmuRange> r) { return std::make_shared<const std::vector<emu::EmuRange>>(r); };
    auto writable = p.rewritable ? ranges({{kCode2, kRdata, "code and data"}, {kBss1, kBase + kImageSize, "bss"}})
                                 : ranges({{kData, kRdata, "data"}, {kBss1, kBase + kImageSize, "bss"}});
    auto closed = ranges({{kRecord, kRecordEnd, "the record"}});
    emu::WritePolicy routine_policy;
    routine_policy.allowed = writable;
    routine_policy.forbidden = closed;
    callback_policy.allowed = writable;
    callback_policy.forbidden = closed;
    callback_policy.own = {{kOwn, kOwnEnd, "its own field"}};

    try {
        e.map(kBase, kImageSize, "the generated module");
        e.write(kBase, image.data(), image.size());
        e.protect(kBase, kImageSize, 1);
        e.protect(kText, 0x2000, 1 | 4);
        e.protect(kCode2, kPage, p.rewritable ? 1 | 2 | 4 : 1 | 4);
        e.protect(kData, kPage, 1 | 2);
        e.protect(kBss1, kPage, 1 | 2);
        e.protect(kBss2, kPage, 1 | 2);
        e.add_module_range(kBase, kImageSize);
    } catch (const emu::EmuError& x) {
        o.results.push_back(std::string("refused: ") + x.what());
        return finish(o, e);
    }
    auto call = [&](uint32_t address) {
        emu::Emulator::Call c;
        char name[32];
        snprintf(name, sizeof name, "routine at 0x%08x", address);
        c.what = name;
        c.address = address;
        c.policy = &routine_policy;
        return c;
    };
    // The routines in turn, as the host calls a step's; then each alone, after whatever
    // the first round left.
    size_t next = 0;
    try {
        e.call_in_turn(
            [&](emu::Emulator::Call& c) {
                if (next == p.routines.size()) return false;
                c = call(p.routines[next++]);
                return true;
            },
            [&](const emu::Emulator::Result& r) { o.results.push_back("eax " + std::to_string(r.eax)); });
    } catch (const emu::EmuError& x) {
        o.results.push_back(x.what());
    }
    for (uint32_t r : p.routines) {
        try {
            o.results.push_back("eax " + std::to_string(e.call(call(r)).eax));
        } catch (const emu::EmuError& x) {
            o.results.push_back(x.what());
        }
    }

    o.memory.resize(kImageSize);
    e.read(kBase, o.memory.data(), kImageSize);
    // The registers as the last call left them, when it returned: a run stopped in the middle
    // of an instruction leaves what the emulator had done of it, which no one reads (the next
    // call from the host starts from the state of user mode as set up).
    if (o.results.empty() || o.results.back().rfind("eax ", 0) != 0) return finish(o, e);
    emu::Emulator::Registers r = e.registers();
    char text[512];
    snprintf(text, sizeof text,
             "eax %08x ecx %08x edx %08x ebx %08x esp %08x ebp %08x esi %08x edi %08x eflags %08x "
             "es %04x cs %04x ss %04x ds %04x fs %04x gs %04x fpcw %04x fpsw %04x fptag %04x",
             r.general[0], r.general[1], r.general[2], r.general[3], r.general[4], r.general[5], r.general[6],
             r.general[7], r.eflags, r.segments[0], r.segments[1], r.segments[2], r.segments[3], r.segments[4],
             r.segments[5], r.fpu_control, r.fpu_status, r.fpu_tags);
    o.registers = text;
    for (const auto& st : r.fpu)
        for (uint8_t b : st) {
            snprintf(text, sizeof text, "%02x", b);
            o.registers += text;
        }
    return finish(o, e);
}

std::string compare(const Outcome& a, const Outcome& b) {
    std::string d;
    auto lines = [](const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& x : v) s += "    " + x + "\n";
        return s;
    };
    if (a.results != b.results) d += "results:\n  fast:\n" + lines(a.results) + "  exact:\n" + lines(b.results);
    if (a.callbacks != b.callbacks) d += "callback results:\n  fast:\n" + lines(a.callbacks) + "  exact:\n" + lines(b.callbacks);
    if (a.registers != b.registers) d += "registers:\n  fast:  " + a.registers + "\n  exact: " + b.registers + "\n";
    if (a.instructions != b.instructions || a.module_instructions != b.module_instructions)
        d += "instructions: fast " + std::to_string(a.instructions) + " (" + std::to_string(a.module_instructions) +
             " in the module), exact " + std::to_string(b.instructions) + " (" + std::to_string(b.module_instructions) + ")\n";
    if (a.calls != b.calls) d += "calls:\n  fast:\n" + lines(a.calls) + "  exact:\n" + lines(b.calls);
    if (a.memory != b.memory)
        for (size_t i = 0; i < a.memory.size() && i < b.memory.size(); ++i)
            if (a.memory[i] != b.memory[i]) {
                char at[96];
                snprintf(at, sizeof at, "memory: first difference at 0x%08zx: fast %02x, exact %02x\n", kBase + i,
                         a.memory[i], b.memory[i]);
                d += at;
                break;
            }
    if (!d.empty() && a.results == b.results) d += "results of both:\n" + lines(a.results);
    if (!d.empty() && a.calls == b.calls) d += "calls of both:\n" + lines(a.calls);
    return d;
}

}  // namespace machine_diff
