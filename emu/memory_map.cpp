// The memory of the x86 machine: where images go, mapping and protecting, the budget of
// emulated memory, host memory blocks with their guard bytes, reads and writes from the
// host, and the views of named blocks; see emu_machine.h. Every mapping has host memory
// behind it (the machine's own, or a named block's view), so the host reads and writes
// module memory directly; only a write into a page that held code goes through the
// emulator, which then drops what it translated from that page.
#include "emu/emu_machine.h"

#include <string.h>
#include <sys/mman.h>

#include <unicorn/unicorn.h>

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "emu/machine_layout.h"

namespace emu {

using base::hex;

uint32_t Emulator::place_image(uint32_t preferred, uint32_t size) const {
    uint64_t span = round_up(size, kImageAlign);
    auto free_at = [&](uint64_t base) {
        if (base < kImageFloor || base + span > kImageCeiling || base % kImageAlign) return false;
        for (const Region& r : regions_)
            if (base < uint64_t(r.base) + r.size && base + span > r.base) return false;
        return true;
    };
    if (free_at(preferred)) return preferred;
    for (uint64_t b = 0x10000000; b + span <= kImageCeiling; b += kImageAlign)
        if (free_at(b)) return static_cast<uint32_t>(b);
    throw EmuError("no room in the emulated address space for an image of " + std::to_string(size) + " bytes");
}

void Emulator::charge_memory(uint64_t bytes, const std::string& what) {
    if (mapped_bytes_ + bytes > memory_budget)
        throw EmuError(what + ": " + std::to_string(bytes) + " more bytes of emulated memory would pass the run's budget of " +
                       std::to_string(memory_budget >> 20) + " MiB (" + std::to_string(mapped_bytes_) +
                       " bytes in use; --memory raises it)");
    mapped_bytes_ += bytes;
}

// Zero-filled host memory for `base`, mapped into the emulator when the machine next runs
// (see commit_memory).
uint8_t* Emulator::map_host_memory(uint32_t base, uint32_t size, const std::string& name) {
    void* host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (host == MAP_FAILED) throw EmuError("cannot map " + name + " at " + hex(base) + ": out of host memory");
    spans_.push_back({base, size, static_cast<uint8_t*>(host), true, false});
    ++uncommitted_;
    return static_cast<uint8_t*>(host);
}

void Emulator::map(uint32_t base, uint32_t size, const std::string& name) {
    uint32_t bytes = round_up(size, kPage);
    charge_memory(bytes, "mapping " + name);
    try {
        map_host_memory(base, bytes, name);
    } catch (...) {
        mapped_bytes_ -= bytes;
        throw;
    }
    regions_.push_back({base, bytes, name});
}

// Module code never sees a writable page: a page it cannot write the emulator drops its
// writes from, after asking the write hook, which makes the writes it accepts itself (see
// on_write). The protection asked for is kept for the hook, and given to the emulator
// when it maps the memory (or at once, when it has).
void Emulator::protect(uint32_t base, uint32_t size, uint32_t prot) {
    uint32_t bytes = round_up(size, kPage);
    bool committed = true;
    for (const Span& s : spans_)
        if (base >= s.base && base - s.base < s.size) committed = s.committed;
    if (committed) {
        uc_err e = uc_mem_protect(uc_, base, bytes, prot & ~UC_PROT_WRITE);
        if (e != UC_ERR_OK) throw EmuError("cannot protect " + hex(base) + ": " + uc_strerror(e));
    } else if (!host_at(base, bytes)) {
        throw EmuError("cannot protect " + hex(base) + ": " + uc_strerror(UC_ERR_NOMEM));
    }
    protections_.push_back({{base, base + bytes, ""}, prot});
    if (prot & UC_PROT_EXEC) code_ranges_.push_back({base, base + bytes, ""});
    forget_code();
}

// Maps into the emulator what map() has made since the machine last ran: each mapping as
// runs of pages of one protection (readable, or readable and executable), each mapped
// writable and then protected, so that the emulator drops module code's own writes (see
// protect). Mapping each run at once costs the emulator far less than mapping the whole
// and protecting parts of it, which it splits.
void Emulator::commit_memory() {
    start();
    while (heap_committed_end_ < heap_mapped_end_) {
        uc_err e = static_cast<uc_err>(
            map_for_module(heap_committed_end_, kHeapChunk, heap_host_ + (heap_committed_end_ - kHeapBase)));
        if (e != UC_ERR_OK) throw EmuError(std::string("cannot grow emulated host memory: ") + uc_strerror(e));
        heap_committed_end_ += kHeapChunk;
    }
    for (Span& s : spans_) {
        if (s.committed) continue;
        auto prot_of = [&](uint32_t page) -> uint32_t {
            for (size_t i = protections_.size(); i-- > 0;)
                if (protections_[i].first.contains(page, 1)) return protections_[i].second & ~UC_PROT_WRITE;
            return UC_PROT_READ;
        };
        for (uint32_t run = 0; run < s.size;) {
            uint32_t prot = prot_of(s.base + run), end = run + kPage;
            while (end < s.size && prot_of(s.base + end) == prot) end += kPage;
            uc_err e = uc_mem_map_ptr(uc_, s.base + run, end - run, UC_PROT_READ | UC_PROT_WRITE, s.host + run);
            if (e == UC_ERR_OK) e = uc_mem_protect(uc_, s.base + run, end - run, prot);
            if (e != UC_ERR_OK) throw EmuError("cannot map " + describe(s.base) + " at " + hex(s.base) + ": " + uc_strerror(e));
            run = end;
        }
        s.committed = true;
        --uncommitted_;
    }
}

// Host memory at `base` mapped into the emulator at once, readable to module code and
// written through the write hook (see protect).
int Emulator::map_for_module(uint32_t base, uint32_t size, void* host) {
    uc_err e = uc_mem_map_ptr(uc_, base, size, UC_PROT_READ | UC_PROT_WRITE, host);
    if (e != UC_ERR_OK) return e;
    e = uc_mem_protect(uc_, base, size, UC_PROT_READ);
    if (e != UC_ERR_OK) uc_mem_unmap(uc_, base, size);
    return e;
}

void Emulator::add_module_range(uint32_t base, uint32_t size) {
    modules_.push_back({base, base + size, "module"});
    forget_code();
    // A section both writable and executable: the module's code can change while it runs.
    for (const auto& [r, prot] : protections_)
        if ((prot & UC_PROT_WRITE) && (prot & UC_PROT_EXEC) && r.begin >= base && r.begin - base < size) {
            rewritable_.push_back({base, base + size, 0, {}});
            hook_rewritable(rewritable_.size() - 1);
            break;
        }
}

void Emulator::unmap(uint32_t base) {
    uint64_t end = base;
    for (size_t i = 0; i < regions_.size(); ++i) {
        if (regions_[i].base != base) continue;
        mapped_bytes_ -= regions_[i].size;
        end = uint64_t(base) + regions_[i].size;
        regions_.erase(regions_.begin() + static_cast<long>(i));
        break;
    }
    for (size_t i = 0; i < spans_.size(); ++i) {
        if (spans_[i].base != base) continue;
        if (spans_[i].committed) uc_mem_unmap(uc_, base, spans_[i].size);
        else --uncommitted_;
        if (spans_[i].owned) munmap(spans_[i].host, spans_[i].size);
        spans_.erase(spans_.begin() + static_cast<long>(i));
        last_span_ = 0;
        break;
    }
    for (size_t i = 0; i < protections_.size(); ++i)
        if (protections_[i].first.begin >= base && protections_[i].first.begin < end)
            protections_.erase(protections_.begin() + static_cast<long>(i--));
    for (size_t i = 0; i < code_ranges_.size(); ++i)
        if (code_ranges_[i].begin >= base && code_ranges_[i].begin < end)
            code_ranges_.erase(code_ranges_.begin() + static_cast<long>(i--));
    for (size_t i = 0; i < modules_.size(); ++i)
        if (modules_[i].begin == base) modules_.erase(modules_.begin() + static_cast<long>(i--));
    for (size_t i = 0; i < rewritable_.size(); ++i)
        if (rewritable_[i].begin == base) {
            if (uc_ && rewritable_[i].hook) uc_hook_del(uc_, rewritable_[i].hook);
            rewritable_.erase(rewritable_.begin() + static_cast<long>(i--));
        }
    forget_code();  // another module may come to these addresses
}

uint8_t* Emulator::host_at(uint32_t address, uint32_t n) const {
    auto inside = [&](const Span& s) { return address >= s.base && address - s.base <= s.size && n <= s.size - (address - s.base); };
    if (last_span_ < spans_.size() && inside(spans_[last_span_]))
        return spans_[last_span_].host + (address - spans_[last_span_].base);
    for (size_t i = 0; i < spans_.size(); ++i)
        if (inside(spans_[i])) {
            last_span_ = i;
            return spans_[i].host + (address - spans_[i].base);
        }
    return nullptr;
}

bool Emulator::code_at(uint32_t address, uint32_t n) const {
    for (const EmuRange& r : code_ranges_)
        if (address < r.end && uint64_t(address) + n > r.begin) return true;
    return false;
}

// The machine maps [address, address + n) and lets it be written: every page of it mapped,
// and each writable by the last protection given to it (pages never protected are).
bool Emulator::writable(uint32_t address, uint32_t n) const {
    if (!n) return true;
    for (uint64_t page = address & ~(kPage - 1); page < uint64_t(address) + n; page += kPage) {
        if (!host_at(static_cast<uint32_t>(page), 1)) return false;
        for (size_t i = protections_.size(); i-- > 0;)
            if (protections_[i].first.contains(static_cast<uint32_t>(page), 1)) {
                if (!(protections_[i].second & UC_PROT_WRITE)) return false;
                break;
            }
    }
    return true;
}

// No byte of [address, address + n) can be written by module code: each of its pages was
// last protected without write.
bool Emulator::read_only(uint32_t address, uint32_t n) const {
    if (!n) return false;
    for (uint64_t page = address & ~(kPage - 1); page < uint64_t(address) + n; page += kPage) {
        bool protected_page = false;
        for (size_t i = protections_.size(); i-- > 0;)
            if (protections_[i].first.contains(static_cast<uint32_t>(page), 1)) {
                if (protections_[i].second & UC_PROT_WRITE) return false;
                protected_page = true;
                break;
            }
        if (!protected_page) return false;
    }
    return true;
}

uint32_t Emulator::allocate(uint32_t bytes) {
    uint32_t address = round_up(heap_next_, 16);
    uint64_t end = uint64_t(address) + bytes + kGuardBytes;
    if (bytes > kHeapLimit - kHeapBase || end > kHeapLimit) throw EmuError("emulated host memory exhausted");
    while (heap_mapped_end_ < end) {  // mapped into the emulator by commit_memory
        charge_memory(kHeapChunk, "host memory for the module");
        heap_mapped_end_ += kHeapChunk;
        for (Span& s : spans_)
            if (s.host == heap_host_) s.size = heap_mapped_end_ - kHeapBase;
    }
    if (uc_ && heap_committed_end_ < heap_mapped_end_) commit_memory();  // a run may be going on
    // Fresh host memory is zero; the guard bytes are set here.
    memset(heap_host_ + (address - kHeapBase) + bytes, kGuardByte, kGuardBytes);
    blocks_.push_back({address, bytes});
    heap_next_ = static_cast<uint32_t>(end);
    return address;
}

uint32_t Emulator::allocation_size(uint32_t address) const {
    for (const Block& b : blocks_)
        if (b.address == address) return b.size;
    return 0;
}

void Emulator::note_write(uint32_t address, uint64_t n) const {
    uint64_t end = std::min<uint64_t>(uint64_t(address) + n, kHeapLimit);
    if (address >= kHeapLimit || end <= kHeapBase) return;
    if (!heap_written_ || address < heap_low_) heap_low_ = address;
    if (!heap_written_ || end > heap_high_) heap_high_ = static_cast<uint32_t>(end);
    heap_written_ = true;
}

uint32_t Emulator::damaged_guard() const {
    // Only a write into host memory can reach guard bytes: the blocks are looked at after one.
    if (!heap_written_) return 0;
    static const uint8_t intact[kGuardBytes] = {kGuardByte, kGuardByte, kGuardByte, kGuardByte, kGuardByte, kGuardByte,
                                                kGuardByte, kGuardByte, kGuardByte, kGuardByte, kGuardByte, kGuardByte,
                                                kGuardByte, kGuardByte, kGuardByte, kGuardByte};
    // The blocks are in address order; only those with guard bytes in the written range
    // can have changed since they were last found intact.
    auto first = std::lower_bound(blocks_.begin(), blocks_.end(), heap_low_, [](const Block& b, uint32_t low) {
        return uint64_t(b.address) + b.size + kGuardBytes <= low;
    });
    for (auto b = first; b != blocks_.end() && b->address + b->size < heap_high_; ++b)
        if (memcmp(heap_host_ + (b->address + b->size - kHeapBase), intact, kGuardBytes) != 0) return b->address;
    heap_written_ = false;
    return 0;
}

void Emulator::read(uint32_t address, void* out, size_t n) const {
    if (n == 0) return;
    if (n <= 0xFFFFFFFFu)
        if (const uint8_t* p = host_at(address, static_cast<uint32_t>(n))) {
            memcpy(out, p, n);
            return;
        }
    if (!uc_ || uc_mem_read(uc_, address, out, n) != UC_ERR_OK)
        throw EmuError("cannot read " + std::to_string(n) + " bytes at " + hex(address) + ": not mapped");
}

// The host's own writes (loading, the records it keeps, services on behalf of module code):
// into code, what was translated or decoded of the bytes goes (code_written); over an x87
// control word judged once as one module code cannot change, the judgements go too.
void Emulator::write(uint32_t address, const void* data, size_t n) {
    if (n == 0) return;
    if (n > 0xFFFFFFFFu) throw EmuError("cannot write " + std::to_string(n) + " bytes at " + hex(address) + ": too many");
    uint32_t bytes = static_cast<uint32_t>(n);
    note_write(address, n);
    bool code = code_at(address, bytes);
    bool ran = code && !rewritable_.empty() && rewrites_ran(address, data, bytes);
    if (uint8_t* p = host_at(address, bytes)) memcpy(p, data, n);
    else if (!uc_ || uc_mem_write(uc_, address, data, n) != UC_ERR_OK)
        throw EmuError("cannot write " + std::to_string(n) + " bytes at " + hex(address) + ": not mapped");
    if (code) code_written(address, bytes);
    if (!known_words_.empty() && address < known_words_end_ && uint64_t(address) + n > known_words_begin_)
        for (uint32_t w : known_words_)  // an x87 word judged as module code cannot change it
            if (address < w + 2 && w < uint64_t(address) + n) {
                forget_code();
                break;
            }
    if (ran) charge_rewrite();
}

uint32_t Emulator::read32(uint32_t address) const {
    uint32_t v;
    read(address, &v, 4);
    return v;
}

double Emulator::read_f64(uint32_t address) const {
    double v;
    read(address, &v, 8);
    return v;
}

std::string Emulator::read_cstring(uint32_t address, size_t max_bytes) const {
    std::string s;
    while (s.size() < max_bytes) {
        uint32_t at = address + static_cast<uint32_t>(s.size());
        // As much as one mapping holds at once, else a byte at a time.
        size_t want = max_bytes - s.size();
        const char* p = nullptr;
        for (const Span& sp : spans_)
            if (at >= sp.base && at - sp.base < sp.size) {
                p = reinterpret_cast<const char*>(sp.host + (at - sp.base));
                want = std::min<size_t>(want, sp.size - (at - sp.base));
                break;
            }
        if (!p) {
            char c;
            read(at, &c, 1);
            if (!c) break;
            s.push_back(c);
            continue;
        }
        const void* zero = memchr(p, 0, want);
        if (zero) {
            s.append(p, static_cast<const char*>(zero) - p);
            break;
        }
        s.append(p, want);
    }
    return s;
}

uint32_t Emulator::map_host_view(void* host_address, uint32_t bytes) {
    uint32_t size = round_up(bytes ? bytes : 1, kPage);
    // The first free place with an unmapped page after it, so an overrun is caught.
    start();
    for (uint64_t a = kViewBase; a + size + kPage <= kViewLimit; a += kPage) {
        bool clash = false;
        for (const View& v : views_)
            if (a < uint64_t(v.address) + round_up(v.bytes, kPage) + kPage && a + size + kPage > v.address) clash = true;
        if (clash) continue;
        charge_memory(size, "a view of a named block");
        uc_err e = static_cast<uc_err>(map_for_module(static_cast<uint32_t>(a), size, host_address));
        if (e != UC_ERR_OK) {
            mapped_bytes_ -= size;
            throw EmuError(std::string("cannot map a named block view: ") + uc_strerror(e));
        }
        views_.push_back({static_cast<uint32_t>(a), size, host_address});
        spans_.push_back({static_cast<uint32_t>(a), size, static_cast<uint8_t*>(host_address), false, true});
        return static_cast<uint32_t>(a);
    }
    throw EmuError("too many named block views");
}

void* Emulator::unmap_host_view(uint32_t address) {
    for (size_t i = 0; i < views_.size(); ++i) {
        if (views_[i].address != address) continue;
        void* h = views_[i].host;
        uc_mem_unmap(uc_, address, views_[i].bytes);
        mapped_bytes_ -= views_[i].bytes;
        views_.erase(views_.begin() + static_cast<long>(i));
        for (size_t k = 0; k < spans_.size(); ++k)
            if (spans_[k].base == address) {
                spans_.erase(spans_.begin() + static_cast<long>(k));
                last_span_ = 0;
                break;
            }
        return h;
    }
    return nullptr;
}

}  // namespace emu
