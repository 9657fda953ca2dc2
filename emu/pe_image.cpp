// The emulated backend's module: the PE image placed in the machine (relocated when its
// preferred base is taken), its imports bound to host stubs, its sections protected as
// they ask, and taken out again when the module goes.
#include "emu/emulated_module_impl.h"

#include <string.h>

#include "contract/layout32.h"
#include "emu/machine_layout.h"

namespace emu {

using pe::PeError;
using pe::PeExport;
using pe::PeFile;
using pe::PeImport;
using pe::PeSection;
namespace L = layout32;

EmulatedModule::EmulatedModule(const std::string& path, std::shared_ptr<Emulator> emu)
    : path_(path), emu_(emu ? std::move(emu) : std::make_shared<Emulator>()), pe_(PeFile::load(path)) {
    if (pe_.machine() != pe::kMachineI386) throw PeError(path + " is not a 32-bit x86 module");
    uint32_t linkage_rva = 0, imports_rva = 0;
    for (const PeExport& e : pe_.exports()) {
        if (e.name == "Linkage") linkage_rva = e.rva;
        if (e.name == "ImportTable") imports_rva = e.rva;
    }
    if (!linkage_rva || !imports_rva)
        throw PeError(path + " is not a gauge module: it must export Linkage and ImportTable");
    // The host reads both records whole; the reader has checked every other address.
    if (uint64_t(linkage_rva) + L::linkage::bytes > pe_.image_size() ||
        uint64_t(imports_rva) + L::import_table::bytes > pe_.image_size())
        throw PeError(path + ": not a gauge module: Linkage or ImportTable runs past the end of the image");

    // Every import bound before anything is placed: a refusal leaves the machine as it was.
    for (const PeImport& imp : pe_.imports()) bind(imp);
    base_ = emu_->place_image(pe_.image_base(), pe_.image_size());
    std::vector<uint8_t> img = pe_.image();
    uint32_t delta = base_ - pe_.image_base();
    for (uint32_t rva : pe_.relocations()) {
        if (img.size() < 4 || rva > img.size() - 4) throw PeError(path + ": relocation outside the image");
        uint32_t v;
        memcpy(&v, &img[rva], 4);
        v += delta;
        memcpy(&img[rva], &v, 4);
    }
    first_stub_ = emu_->stub_count();
    for (const PeImport& imp : pe_.imports()) {
        if (img.size() < 4 || imp.iat_rva > img.size() - 4) throw PeError(path + ": import slot outside the image");
        uint32_t stub = import_stub(imp);
        memcpy(&img[imp.iat_rva], &stub, 4);
    }
    bool mapped = false;
    try {
        emu_->map(base_, static_cast<uint32_t>(img.size()), path);
        mapped = true;
        emu_->write(base_, img.data(), img.size());
        emu_->protect(base_, static_cast<uint32_t>(img.size()), 1 /* read */);
        std::vector<EmuRange> writable;
        for (const PeSection& s : pe_.sections()) {
            uint32_t prot = 0;
            if (s.characteristics & pe::kSectionRead) prot |= 1;
            if (s.characteristics & pe::kSectionWrite) prot |= 2;
            if (s.characteristics & pe::kSectionExecute) prot |= 4;
            uint32_t bytes = s.virtual_size ? s.virtual_size : s.raw_size;
            if (bytes == 0 || s.rva >= img.size()) continue;
            if (bytes > img.size() - s.rva) bytes = static_cast<uint32_t>(img.size()) - s.rva;
            emu_->protect(base_ + s.rva, bytes, prot ? prot : 1);
            // Windows protects pages: the rest of a writable section's last page is
            // writable too, and a write may run on into the next writable section.
            uint32_t end = s.rva + bytes + ((kPage - (s.rva + bytes) % kPage) % kPage);
            if (!(prot & 2)) continue;
            if (!writable.empty() && writable.back().end == base_ + s.rva) {
                writable.back().end = base_ + end;
                writable.back().name += " and " + s.name;
            } else {
                writable.push_back({base_ + s.rva, base_ + end, "module data " + s.name});
            }
        }
        writable_ = std::make_shared<const std::vector<EmuRange>>(std::move(writable));
        emu_->add_module_range(base_, static_cast<uint32_t>(img.size()));
        linkage_ = base_ + linkage_rva;
        imports_ = base_ + imports_rva;
        for (const auto& [rva, name] : pe_.function_names()) names_[base_ + rva] = name;
        make_services();
        stub_count_ = emu_->stub_count() - first_stub_;
    } catch (...) {  // a module refused half way leaves nothing in a shared machine
        emu_->retire_stubs(first_stub_, emu_->stub_count() - first_stub_);
        if (mapped) emu_->unmap(base_);
        throw;
    }
}

// The module leaves the machine: its image is unmapped and its stubs refuse service, so
// a machine shared with other modules stays sound.
EmulatedModule::~EmulatedModule() {
    try {
        release_win32();
        emu_->retire_stubs(first_stub_, stub_count_);
        emu_->unmap(base_);
    } catch (...) {
    }
}

std::string EmulatedModule::function_at(uint32_t address) const {
    auto it = names_.upper_bound(address);
    if (it == names_.begin() || address >= base_ + pe_.image_size()) return "";
    return std::prev(it)->second;
}

}  // namespace emu
