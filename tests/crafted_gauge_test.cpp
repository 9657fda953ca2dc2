// Gauge files crafted as a hostile or careless maker would, each from the real
// Tolmar_EWD.gau with one thing changed: a layout the Windows loader refuses, an import it
// cannot bind, a TLS callback it runs first, an instruction the processor refuses, a service
// called with what the simulator would not survive, an element tree the host cannot walk,
// host work without end. Each gets what Windows, the processor or the simulator gives: a
// refusal of the file, or a run stopped with a message naming the routine or callback and
// the fault; gaurun says the same and exits with status 1, and no named block of the run is
// left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "contract/layout32.h"
#include "emu/emulated_module.h"
#include "emu/processor_rules.h"
#include "emu_support.h"
#include "gau_bytes.h"
#include "platform/linux_control.h"

namespace {

using namespace gau_bytes;
namespace L = layout32;

std::string temp(const std::string& name) {
    return ::testing::TempDir() + "crafted." + std::to_string(getpid()) + "." + name;
}

std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Addresses of the gauge in the file, by the records of contract/layout32.h: the Linkage
// names the gauge header, the header its routines and element list.
struct Gauge : Gau {
    uint32_t at_va(uint32_t rva) const { return image_base() + rva; }
    uint32_t header() const { return word_at_va(at_va(export_rva("Linkage")) + L::linkage::gauge_headers); }
    uint32_t routine(uint32_t offset) const { return word_at_va(header() + offset); }
    uint32_t element_list() const { return word_at_va(header() + L::gauge_header::elements); }
    uint32_t top() const { return word_at_va(element_list()); }
    // Where the module finds the service table: the first entry of its ImportTable.
    uint32_t services_slot() const { return at_va(export_rva("ImportTable")) + L::import_table::services; }
    // The elements in drawing order (each list of this gauge holds one).
    std::vector<uint32_t> chain() const {
        std::vector<uint32_t> out;
        for (uint32_t e = top(); e && out.size() < 1000;) {
            out.push_back(e);
            uint32_t children = word_at_va(e + L::element::children);
            e = children ? word_at_va(children) : 0;
        }
        return out;
    }
    void code(uint32_t address, const std::vector<uint8_t>& bytes) { put(va(address), bytes); }
    // The update routine replaced by `bytes`.
    void update(const std::vector<uint8_t>& bytes) { code(routine(L::gauge_header::update), bytes); }
    // push IMM32; call the host service at `slot` through the module's table pointer.
    std::vector<uint8_t> service(uint32_t slot, uint32_t arg) const {
        return std::vector<uint8_t>{0x68} + le32(arg) + std::vector<uint8_t>{0xA1} + le32(services_slot()) +
               std::vector<uint8_t>{0xFF, 0x90} + le32(slot);  // call [eax + disp32]
    }
    // Section i's characteristics (+36 in its header): bit 31 writable, 29 executable.
    bool writable(int i) const { return get(section(i) + 36) & 0x80000000u; }
    // The code section made writable too, as a careless linker or packer leaves it: Windows
    // loads and runs it.
    void writable_code() { set(section(0) + 36, get(section(0) + 36) | 0x80000000u); }
    // The callback of the first needle in drawing order.
    uint32_t needle_callback() const {
        for (uint32_t e : chain())
            if (word_at_va(e + L::element::type) == ELEMENT_NEEDLE) return word_at_va(e + L::needle::callback);
        ADD_FAILURE() << "no needle";
        return 0;
    }
    // The last byte of the last page of a writable section that a read-only section follows
    // at once: a word there straddles a page module code can write and one it cannot.
    uint32_t before_read_only() const {
        for (int i = 0; i + 1 < section_count(); ++i) {
            uint32_t end = (get(section(i) + 12) + get(section(i) + 8) + 0xFFF) & ~0xFFFu;
            if (writable(i) && !writable(i + 1) && get(section(i + 1) + 12) == end) return at_va(end - 1);
        }
        ADD_FAILURE() << "no writable section before a read-only one";
        return 0;
    }
    // The last bytes of the last page of a writable section that another writable section
    // follows at once.
    uint32_t between_writable() const {
        for (int i = 0; i + 1 < section_count(); ++i) {
            uint32_t end = (get(section(i) + 12) + get(section(i) + 8) + 0xFFF) & ~0xFFFu;
            if (writable(i) && writable(i + 1) && get(section(i + 1) + 12) == end) return at_va(end);
        }
        ADD_FAILURE() << "no two writable sections in a row";
        return 0;
    }
};

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) { return b; }
std::vector<uint8_t> mov_byte(uint32_t address, uint8_t v) { return bytes({0xC6, 0x05}) + le32(address) + bytes({v}); }
std::vector<uint8_t> mov_dword(uint32_t address, uint32_t v) { return bytes({0xC7, 0x05}) + le32(address) + le32(v); }
// The x87 code of a control word straddling two pages: the caller's word kept on the stack,
// the word at `word` loaded, a division (0/0: invalid; 1/0: zero divide), its result and
// flags dropped, the caller's word given back.
std::vector<uint8_t> divide_under(uint32_t word, bool zero_by_zero) {
    return bytes({0x83, 0xEC, 0x04, 0xD9, 0x3C, 0x24, 0xD9, 0x2D}) + le32(word) +  // sub esp, 4; fnstcw [esp]; fldcw [word]
           bytes({0xD9, static_cast<uint8_t>(zero_by_zero ? 0xEE : 0xE8), 0xD9, 0xEE,  // fldz / fld1; fldz
                  0xDE, 0xF9, 0xDD, 0xD8, 0xDB, 0xE2,                              // fdivp; fstp st0; fnclex
                  0xD9, 0x2C, 0x24, 0x83, 0xC4, 0x04});                            // fldcw [esp]; add esp, 4
}

constexpr uint8_t kRet = 0xC3;

enum Outcome { kRefused, kStopped, kRuns };

struct CraftCase {
    const char* name;
    std::function<void(Gauge&)> craft;
    Outcome outcome;          // the file refused at load, the gauge stopped while it runs, or run whole
    const char* who;          // the routine, callback or part the message names ("" for a file)
    const char* message;      // what it says went wrong
};

// What a file run whole leaves beyond running, where it is more than the usual: the named
// blocks its module still holds after its kill, and what its update showed.
struct RunCheck {
    const char* name;
    int blocks_kept;
    std::function<void(const host::Snapshot&)> shows;
};
const RunCheck kRunChecks[] = {
    {"BlockNeverClosed", 1, nullptr},
    {"PatchedImmediateGivesTheNewValue", 0,
     [](const host::Snapshot& s) {
         for (const host::ElementState& e : s.elements)
             if (e.record.type == ELEMENT_NEEDLE) {
                 EXPECT_EQ(e.result, 1234.0) << "the needle shows what the patched code returns";
                 return;
             }
         ADD_FAILURE() << "no needle";
     }},
};
RunCheck run_check(const char* name) {
    for (const RunCheck& r : kRunChecks)
        if (std::string(r.name) == name) return r;
    return {name, 0, nullptr};
}

const CraftCase kCases[] = {
    // ---- the loader
    {"TlsCallbackRunsFirst",
     [](Gauge& g) {
         // A TLS directory in the headers whose one callback is the update routine, made ud2.
         uint32_t dir = g.header_space(40), update = g.routine(L::gauge_header::update);
         g.put(dir, le32(0) + le32(0) + le32(0) + le32(g.at_va(dir + 24)) + le32(0) + le32(0) + le32(update) + le32(0));
         g.set(g.dir_at(9), dir);
         g.set(g.dir_at(9) + 4, 24);
         g.code(update, {0x0F, 0x0B});
     },
     kStopped, "TLS callback 0 at 0x", "executed 'ud2' at 0x"},
    {"ImportFromAnUnknownLibrary", [](Gauge& g) { g.rename("USER32.dll", "USER33.dll"); }, kRefused, "",
     "imports \"USER33.dll!wsprintfA\" from a library the emulated host does not provide"},
    {"ImportTheHostDoesNotProvide", [](Gauge& g) { g.rename("CloseHandle", "CloseHandlf"); }, kRefused, "",
     "imports \"KERNEL32.dll!CloseHandlf\", which the emulated host does not provide"},
    {"TextCoversTheNextSection",
     [](Gauge& g) { g.set(g.section(0) + 8, g.get(g.section(1) + 12) - g.get(g.section(0) + 12) + 0x1000); },
     kRefused, "", "Windows refuses an image whose sections overlap"},
    {"SectionAlignmentZero", [](Gauge& g) { g.set(g.section_alignment_at(), 0); }, kRefused, "",
     "section alignment 0x0: Windows loads only"},
    // ---- the processor
    {"LockOnARegisterMove", [](Gauge& g) { g.update({0xF0, 0x89, 0xC0, kRet}); }, kStopped, "routine update",
     "an invalid instruction (a lock prefix on an instruction that takes none)"},
    {"ReadThroughANullDs",
     [](Gauge& g) { g.update({0x31, 0xC0, 0x8E, 0xD8, 0x8B, 0x03, kRet}); },  // xor eax,eax; mov ds,ax; mov eax,[ebx]
     kStopped, "routine update", "a memory access through DS, which holds the null selector"},
    {"LoadsASelectorBeyondTheTable",
     [](Gauge& g) { g.update({0x66, 0xB8, 0x2B, 0x00, 0x8E, 0xD8, kRet}); },  // mov ax, 0x2b; mov ds, ax
     kStopped, "routine update: executed 'mov ds", "a segment or descriptor that user mode may not use"},
    // ---- services
    {"ElementServiceOnAStrangePointer", [](Gauge& g) { g.update(g.service(L::services::list_kill, 0xDEADBEEF) + std::vector<uint8_t>{kRet}); },
     kStopped, "routine update", "called list_kill with 0xdeadbeef, which is no element of this gauge's tree"},
    {"ListServiceInsideACallback",
     [](Gauge& g) {
         for (uint32_t e : g.chain())
             if (g.word_at_va(e + L::element::type) == ELEMENT_NEEDLE) {
                 g.code(g.word_at_va(e + L::needle::callback), g.service(L::services::list_kill, g.top()));
                 return;
             }
         ADD_FAILURE() << "no needle";
     },
     kStopped, "callback ", "called list_kill (0x", },
    {"VarLookupIntoCode",
     [](Gauge& g) {
         uint32_t update = g.routine(L::gauge_header::update);
         g.update(g.service(L::services::var_lookup, update) + std::vector<uint8_t>{kRet});
     },
     kStopped, "routine update", "var_lookup wrote 8 bytes at 0x"},
    // ---- the element tree
    {"LastChildListsTheTop",
     [](Gauge& g) { g.set(g.va(g.chain().back() + L::element::children), g.element_list()); },
     kRefused, "", "a cycle in the element tree"},
    // ---- host work
    {"BlocksMadeWithoutEnd",
     [](Gauge& g) {
         uint32_t name = g.header_space(16);
         g.put(name, {'C', 'r', 'a', 'f', 't', 0});
         // push name; push 4; push 0; push 4; push 0; push -1; call [CreateFileMappingA]; jmp back
         std::vector<uint8_t> loop = std::vector<uint8_t>{0x68} + le32(g.at_va(name)) +
                                     std::vector<uint8_t>{0x6A, 0x04, 0x6A, 0x00, 0x6A, 0x04, 0x6A, 0x00, 0x6A, 0xFF, 0xFF, 0x15} +
                                     le32(g.at_va(g.import_slot("CreateFileMappingA")));
         loop.push_back(0xEB);
         loop.push_back(static_cast<uint8_t>(-static_cast<int>(loop.size()) - 1));
         g.update(loop);
     },
     kStopped, "routine update", "CreateFileMappingA: ran more than 2000000 instructions without returning"},
    {"BlockNeverClosed",
     [](Gauge& g) {
         g.rename("VexoAPU", "VexoAPX");  // a block no other gauge publishes
         g.code(g.routine(L::gauge_header::kill), {kRet});
     },
     kRuns, "", ""},
    // ---- code that rewrites itself, in a code section made writable: each instruction runs
    // from the bytes memory holds when it starts, as on a Pentium
    {"RewritesTheNextInstructionToCli",
     [](Gauge& g) {
         g.writable_code();
         uint32_t update = g.routine(L::gauge_header::update);
         g.update(mov_byte(update + 7, 0xFA) + bytes({0x90, kRet}));  // the nop after the store becomes cli
     },
     kStopped, "routine update", "executed 'cli' at 0x"},
    {"RewritesACallbackThatRanToHlt",
     [](Gauge& g) {
         g.writable_code();
         // list_update; the first needle's callback made hlt; list_update again
         uint32_t list_update = L::services::list_update;
         g.update(g.service(list_update, g.top()) + mov_byte(g.needle_callback(), 0xF4) +
                  g.service(list_update, g.top()) + bytes({kRet}));
     },
     kStopped, "callback ", "executed 'hlt' at 0x"},
    {"PatchedImmediateGivesTheNewValue",
     [](Gauge& g) {
         g.writable_code();
         // The needle's callback: mov eax, 7; push eax; fild dword [esp]; pop eax; ret 4. The
         // update runs it, patches its immediate to 1234 and runs it again.
         uint32_t cb = g.needle_callback(), list_update = L::services::list_update;
         g.code(cb, bytes({0xB8}) + le32(7) + bytes({0x50, 0xDB, 0x04, 0x24, 0x58, 0xC2, 0x04, 0x00}));
         g.update(g.service(list_update, g.top()) + mov_dword(cb + 1, 1234) + g.service(list_update, g.top()) +
                  bytes({kRet}));
     },
     kRuns, "", ""},
    {"CodeWritingLoopMeetsItsLimit",
     [](Gauge& g) {
         g.writable_code();
         uint32_t update = g.routine(L::gauge_header::update);
         // again: inc byte [imm]; mov al, imm; jmp again: the loop changes its own code on
         // every pass
         g.update(bytes({0xFE, 0x05}) + le32(update + 7) + bytes({0xB0, 0x00, 0xEB, 0xF6}));
     },
     kStopped, "routine update", "rewrote code that had run: ran more than 2000000 instructions without returning"},
    // ---- a control word that straddles a writable and a read-only page is judged as memory
    // holds it when it is loaded
    {"StraddlingControlWordUnmaskedAfterItsFirstUse",
     [](Gauge& g) {
         uint32_t word = g.before_read_only();
         // Its low byte masks every exception for the first division, then only five.
         std::vector<uint8_t> code = mov_byte(word, 0x3F) + bytes({0xE8}) + le32(25 - 12) + mov_byte(word, 0x3E) +
                                     bytes({0xE8}) + le32(25 - 24) + bytes({kRet});
         ASSERT_EQ(code.size(), 25u);
         g.update(code + divide_under(word, true) + bytes({kRet}));
     },
     kStopped, "routine update", "leaves invalid unmasked"},
    {"StraddlingControlWordMaskedJustBeforeItsUse",
     [](Gauge& g) {
         uint32_t word = g.before_read_only();  // its low byte 0 in the file: nothing masked
         g.update(mov_byte(word, 0x3F) + divide_under(word, false) + bytes({kRet}));
     },
     kRuns, "", ""},
    // ---- segments
    {"WritesThroughCsLoadedIntoDs",
     [](Gauge& g) {
         uint32_t data = g.before_read_only() - 3;
         g.update(bytes({0x8C, 0xC8, 0x8E, 0xD8, 0xA3}) + le32(data) + bytes({kRet}));  // mov eax, cs; mov ds, eax; mov [data], eax
     },
     kStopped, "routine update", "a write through DS, which holds the code segment 0x000b"},
    {"CallbackReturnsWithDsNull",
     [](Gauge& g) {
         g.code(g.needle_callback(), {0x31, 0xC0, 0x8E, 0xD8, 0xD9, 0xE8, 0xC2, 0x04, 0x00});  // xor eax, eax; mov ds, eax; fld1; ret 4
     },
     kStopped, "callback ", "returned with DS 0x0000, not the 0x0013 it was called with"},
    {"CallsAServiceWithEsNull",
     [](Gauge& g) {  // xor eax, eax; mov es, eax; list_update(top)
         g.update(bytes({0x31, 0xC0, 0x8E, 0xC0}) + g.service(L::services::list_update, g.top()) + bytes({kRet}));
     },
     kStopped, "routine update", "called list_update with ES 0x0000, not the 0x0013 it was called with"},
    // ---- Windows protects pages, not section sizes
    {"WritesAcrossTwoWritableSections",
     [](Gauge& g) { g.update(bytes({0xA3}) + le32(g.between_writable() - 2) + bytes({kRet})); },  // mov [end - 2], eax
     kRuns, "", ""},
    // ---- messages
    {"RecursionWithoutEnd", [](Gauge& g) { g.update({0xE8, 0xFB, 0xFF, 0xFF, 0xFF}); },  // call itself
     kStopped, "routine update", "used up its stack of 1024 KiB"},
};

void PrintTo(const CraftCase& c, std::ostream* os) { *os << c.name; }

// Blocks of a namespace the system still keeps.
int blocks_left(const std::string& ns = platform_namespace()) {
    std::string prefix = "gaugeblock." + ns + ".";
    int n = 0;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d)) n += strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0;
        closedir(d);
    }
    return n;
}

// gaurun on a file: its exit status, standard error and, when asked, standard output.
int run_gaurun(const std::string& path, std::string& err, pid_t& pid, std::string* out = nullptr) {
    std::string log = temp("gaurun_stderr.txt"), report = temp("gaurun_stdout.txt");
    pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        int o = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        alarm(60);
        execl(GAURUN, GAURUN, path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    std::vector<uint8_t> e = slurp(log), r = slurp(report);
    err.assign(e.begin(), e.end());
    if (out) out->assign(r.begin(), r.end());
    unlink(log.c_str());
    unlink(report.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class CraftedGauge : public ::testing::TestWithParam<CraftCase> {
protected:
    std::string make() {
        Gauge g;
        g.b = slurp(std::string(GAUGE_DIST_DIR) + "/Tolmar_EWD.gau");
        EXPECT_GT(g.b.size(), 4096u) << "build the cross tree";
        GetParam().craft(g);
        std::string path = temp(std::string(GetParam().name) + ".gau");
        spill(path, g.b);
        return path;
    }
};

TEST_P(CraftedGauge, GetsWhatWindowsGives) {
    const CraftCase& c = GetParam();
    emu_test::private_blocks();
    std::string path = make();
    int handles = platform_open_handles(), views = platform_open_views();
    std::string m;
    bool loaded = false;
    try {
        emu_test::Driven d(emu::load_emulated_module(path));
        loaded = true;
        d.host->load();
        d.host->start(1);
        d.host->step();
        RunCheck check = run_check(c.name);
        if (check.shows) check.shows(d.host->snapshot());
        d.host->stop();
        d.host->unload();
        EXPECT_EQ(c.outcome, kRuns) << "ran to the end";
        EXPECT_EQ(blocks_left(), check.blocks_kept) << "the blocks the module holds after its kill";
    } catch (const std::runtime_error& e) {
        m = e.what();
        EXPECT_NE(c.outcome, kRuns) << m;
    }
    EXPECT_EQ(loaded, c.outcome != kRefused) << m;
    EXPECT_NE(m.find(c.who), std::string::npos) << m;
    EXPECT_NE(m.find(c.message), std::string::npos) << m;
    if (c.outcome == kRefused) {
        EXPECT_NE(m.find(path), std::string::npos) << m;
    }
    // The module's handles and views went with it, and its blocks with them.
    EXPECT_EQ(platform_open_handles(), handles);
    EXPECT_EQ(platform_open_views(), views);
    EXPECT_EQ(blocks_left(), 0);

    std::string err;
    pid_t pid = 0;
    EXPECT_EQ(run_gaurun(path, err, pid), c.outcome == kRuns ? 0 : 1) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(blocks_left("gaurun-" + std::to_string(pid)), 0);
    unlink(path.c_str());
}

// A gauge name that would drive the terminal (clear the screen, ring the bell) is shown
// with its control characters escaped, as the JSON report shows them.
TEST(CraftedGaugeReport, EscapesControlCharactersOfTheFile) {
    Gauge g;
    g.b = slurp(std::string(GAUGE_DIST_DIR) + "/Tolmar_EWD.gau");
    ASSERT_GT(g.b.size(), 4096u);
    g.put(g.va(g.word_at_va(g.header() + L::gauge_header::name)), {'T', 0x1B, '[', '2', 'J', 0x07, 'E', 'W', 'D', 0});
    std::string path = temp("control_name.gau"), err, out;
    spill(path, g.b);
    pid_t pid = 0;
    EXPECT_EQ(run_gaurun(path, err, pid, &out), 0) << err;
    EXPECT_NE(out.find("gauge \"T\\x1B[2J\\x07EWD\""), std::string::npos) << out;
    for (char c : out) EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127)) << static_cast<int>(c);
    unlink(path.c_str());
}

// Which instructions take a lock prefix, from the Intel manual's list (ADD ADC AND BTC BTR
// BTS CMPXCHG CMPXCHG8B DEC INC NEG NOT OR SBB SUB XOR XADD XCHG, with a memory
// destination), and which load a data segment register.
TEST(ProcessorRules, LockPrefixesAndSegmentLoads) {
    struct {
        const char* instruction;
        std::vector<uint8_t> bytes;
        uint8_t rules;
    } cases[] = {
        {"lock add [eax], ebx", {0xF0, 0x01, 0x18}, 0},
        {"lock add eax, ebx", {0xF0, 0x01, 0xD8}, emu::kRuleBadLock},
        {"lock mov eax, eax", {0xF0, 0x89, 0xC0}, emu::kRuleBadLock},
        {"lock mov [eax], ebx", {0xF0, 0x89, 0x18}, emu::kRuleBadLock},
        {"lock cmp [eax], 1", {0xF0, 0x83, 0x38, 0x01}, emu::kRuleBadLock},
        {"lock sub [eax], 1", {0xF0, 0x83, 0x28, 0x01}, 0},
        {"lock inc dword [eax]", {0xF0, 0xFF, 0x00}, 0},
        {"lock push dword [eax]", {0xF0, 0xFF, 0x30}, emu::kRuleBadLock},
        {"lock not dword [eax]", {0xF0, 0xF7, 0x10}, 0},
        {"lock test [eax], 1", {0xF0, 0xF7, 0x00, 1, 0, 0, 0}, emu::kRuleBadLock},
        {"lock xadd [eax], ebx", {0xF0, 0x0F, 0xC1, 0x18}, 0},
        {"lock cmpxchg8b [esi]", {0xF0, 0x0F, 0xC7, 0x0E}, 0},
        {"lock bts [eax], 3", {0xF0, 0x0F, 0xBA, 0x28, 0x03}, 0},
        {"lock bt [eax], 3", {0xF0, 0x0F, 0xBA, 0x20, 0x03}, emu::kRuleBadLock},
        {"fs lock xchg [eax], ebx", {0x64, 0xF0, 0x87, 0x18}, 0},
        {"lock nop", {0xF0, 0x90}, emu::kRuleBadLock},
        {"mov ds, ax", {0x8E, 0xD8}, emu::kRuleLoadsSegment},
        {"pop es", {0x07}, emu::kRuleLoadsSegment},
        {"lds eax, [ebx]", {0xC5, 0x03}, emu::kRuleLoadsSegment},
        {"pop gs", {0x0F, 0xA9}, emu::kRuleLoadsSegment},
        {"mov ax, ds", {0x8C, 0xD8}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(emu::processor_rules(c.bytes.data(), c.bytes.size()), emu::kRuleJudged | c.rules) << c.instruction;
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedGauge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CraftCase>& i) { return std::string(i.param.name); });

}  // namespace
