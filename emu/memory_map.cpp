// The memory of the x86 machine: where images go, mapping and protecting, the budget of
// emulated memory, host memory blocks with their guard bytes, reads and writes from the
// host, and the views of named blocks; see emu_machine.h.
#include "emu/emu_machine.h"

#include <string.h>

#include <unicorn/unicorn.h>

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

void Emulator::map(uint32_t base, uint32_t size, const std::string& name) {
    charge_memory(round_up(size, kPage), "mapping " + name);
    uc_err e = uc_mem_map(uc_, base, round_up(size, kPage), UC_PROT_READ | UC_PROT_WRITE);
    if (e != UC_ERR_OK) {
        mapped_bytes_ -= round_up(size, kPage);
        throw EmuError("cannot map " + name + " at " + hex(base) + ": " + uc_strerror(e));
    }
    regions_.push_back({base, round_up(size, kPage), name});
}

void Emulator::protect(uint32_t base, uint32_t size, uint32_t prot) {
    uc_err e = uc_mem_protect(uc_, base, round_up(size, kPage), prot);
    if (e != UC_ERR_OK) throw EmuError("cannot protect " + hex(base) + ": " + uc_strerror(e));
}

void Emulator::add_module_range(uint32_t base, uint32_t size) { modules_.push_back({base, base + size, "module"}); }

void Emulator::unmap(uint32_t base) {
    for (size_t i = 0; i < regions_.size(); ++i) {
        if (regions_[i].base != base) continue;
        uc_mem_unmap(uc_, base, regions_[i].size);
        mapped_bytes_ -= regions_[i].size;
        regions_.erase(regions_.begin() + static_cast<long>(i));
        break;
    }
    for (size_t i = 0; i < modules_.size(); ++i)
        if (modules_[i].begin == base) modules_.erase(modules_.begin() + static_cast<long>(i--));
    x87_kinds_.clear();  // another module may come to these addresses
}

uint32_t Emulator::allocate(uint32_t bytes) {
    uint32_t address = round_up(heap_next_, 16);
    uint64_t end = uint64_t(address) + bytes + kGuardBytes;
    if (bytes > kHeapLimit - kHeapBase || end > kHeapLimit) throw EmuError("emulated host memory exhausted");
    while (heap_mapped_end_ < end) {
        charge_memory(kHeapChunk, "host memory for the module");
        uc_err e = uc_mem_map(uc_, heap_mapped_end_, kHeapChunk, UC_PROT_READ | UC_PROT_WRITE);
        if (e != UC_ERR_OK) throw EmuError(std::string("cannot grow emulated host memory: ") + uc_strerror(e));
        heap_mapped_end_ += kHeapChunk;
    }
    std::vector<uint8_t> fill(bytes + kGuardBytes, 0);
    memset(fill.data() + bytes, kGuardByte, kGuardBytes);
    write(address, fill.data(), fill.size());
    blocks_.push_back({address, bytes});
    heap_next_ = static_cast<uint32_t>(end);
    return address;
}

uint32_t Emulator::allocation_size(uint32_t address) const {
    for (const Block& b : blocks_)
        if (b.address == address) return b.size;
    return 0;
}

uint32_t Emulator::damaged_guard() const {
    uint8_t g[kGuardBytes];
    for (const Block& b : blocks_) {
        read(b.address + b.size, g, kGuardBytes);
        for (uint8_t c : g)
            if (c != kGuardByte) return b.address;
    }
    return 0;
}

void Emulator::read(uint32_t address, void* out, size_t n) const {
    if (n == 0) return;
    if (uc_mem_read(uc_, address, out, n) != UC_ERR_OK)
        throw EmuError("cannot read " + std::to_string(n) + " bytes at " + hex(address) + ": not mapped");
}

void Emulator::write(uint32_t address, const void* data, size_t n) {
    if (n == 0) return;
    if (uc_mem_write(uc_, address, data, n) != UC_ERR_OK)
        throw EmuError("cannot write " + std::to_string(n) + " bytes at " + hex(address) + ": not mapped");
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
    char c;
    while (s.size() < max_bytes) {
        read(address + static_cast<uint32_t>(s.size()), &c, 1);
        if (!c) break;
        s.push_back(c);
    }
    return s;
}

uint32_t Emulator::map_host_view(void* host_address, uint32_t bytes) {
    uint32_t size = round_up(bytes ? bytes : 1, kPage);
    // The first free place with an unmapped page after it, so an overrun is caught.
    for (uint64_t a = kViewBase; a + size + kPage <= kViewLimit; a += kPage) {
        bool clash = false;
        for (const View& v : views_)
            if (a < uint64_t(v.address) + round_up(v.bytes, kPage) + kPage && a + size + kPage > v.address) clash = true;
        if (clash) continue;
        charge_memory(size, "a view of a named block");
        uc_err e = uc_mem_map_ptr(uc_, a, size, UC_PROT_READ | UC_PROT_WRITE, host_address);
        if (e != UC_ERR_OK) {
            mapped_bytes_ -= size;
            throw EmuError(std::string("cannot map a named block view: ") + uc_strerror(e));
        }
        views_.push_back({static_cast<uint32_t>(a), size, host_address});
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
        return h;
    }
    return nullptr;
}

}  // namespace emu
