// Where module code may write: the records the module keeps for the host are closed to it,
// a callback may change the fields of its own element, and the host's guard bytes after
// each block of host memory show a write past its end.
#include "emu/emulated_module_impl.h"

#include <iterator>

#include "contract/layout32.h"
#include "host/panel_host.h"

namespace emu {

using host::ElementRecord;
using host::ModuleRecords;
using host::Ref;
namespace L = layout32;
using base::hex;

// Records the module keeps for the host: no module code writes into them at run time,
// except a callback into the fields of its own element that it may change.
void EmulatedModule::build_protected() {
    Ref mouse = host_ ? host_->mouse().first : 0;
    if (protected_built_ && mouse == protected_mouse_ && host_ == protected_host_) return;
    auto protected_ranges = std::make_shared<std::vector<EmuRange>>();
    // Remade in place on their next call: a call running may hold its policy.
    for (auto& [element, calls] : element_calls_) calls.made = false;
    index_.clear();
    auto add = [&](Ref a, uint32_t n, std::string name) {
        if (a && n) protected_ranges->push_back({U(a), U(a) + n, std::move(name)});
    };
    add(linkage_, L::linkage::bytes, "Linkage");
    add(imports_, L::import_table::bytes, "ImportTable");
    if (host_) {
        const ModuleRecords& m = host_->module();
        add(m.header, L::gauge_header::bytes, "the gauge header");
        add(m.elements, kOneEntryList, "the element list");
        int i = 0;
        for (Ref e : host_->walk()) {
            ElementRecord r = read_element(e);
            std::string who = "element " + std::to_string(i++) + " (" + element_kind_name(r.type) + ")";
            add(e, L::element_record_bytes(r.type), "the record of " + who);
            add(r.children, kOneEntryList, "the child list of " + who);
            add(r.failures, L::failure::bytes * static_cast<uint32_t>(r.failure_list.size()), "the failure list of " + who);
            add(r.points_ref, L::needle_point::bytes * static_cast<uint32_t>(r.points.size()), "the calibration points of " + who);
        }
        if (mouse) add(mouse, L::mouse_rect::bytes * static_cast<uint32_t>(read_mouse_list(mouse, MAX_LIST_ENTRIES).size()), "the mouse list");
    }
    protected_ = std::move(protected_ranges);
    protected_mouse_ = mouse;
    protected_host_ = host_;
    protected_built_ = true;
    routine_policy_.allowed = writable_;
    routine_policy_.forbidden = protected_;
    routine_policy_.opened = false;
    routine_policy_.own_judged = false;
}

const WritePolicy& EmulatedModule::routine_policy() {
    build_protected();
    return routine_policy_;
}

// What a callback of `element` is called with, made once and kept while the element's
// kind, callback and text buffer stay: its name for messages and its write policy.
const EmulatedModule::ElementCalls& EmulatedModule::element_calls(Ref element, Ref cb) {
    build_protected();
    uint32_t e = U(element);
    int32_t type = records_.type(e);
    Ref text = type == ELEMENT_STRING ? records_.text_buffer(e) : 0;
    RecentCalls& recent = recent_calls_[(element >> 3 ^ element >> 9) % std::size(recent_calls_)];
    if (recent.element != element || !recent.calls) recent = {element, &element_calls_[element]};
    ElementCalls& known = *recent.calls;
    if (known.made && known.callback == cb && known.type == type && known.text == text) return known;
    int index = element_index(element);
    std::string name = "callback " + hex(cb);
    auto it = names_.find(U(cb));
    if (it != names_.end()) name = "callback " + it->second;
    known.name = name + " of element " + std::to_string(index) + " (" + element_kind_name(type) + ")";

    WritePolicy p;
    std::string who = "element " + std::to_string(index);
    p.own.push_back({e + L::element::flags, e + L::element::flags + 4, "the flags of " + who});
    if (type == ELEMENT_NEEDLE || type == ELEMENT_ICON) {
        static_assert(L::needle::source == L::icon::source);
        uint32_t v = e + L::needle::source + L::module_var::value;
        p.own.push_back({v, v + 8, "the source value of " + who});
    }
    if (type == ELEMENT_STRING) {
        for (uint32_t i = 0; i < L::string::source_count; ++i) {
            uint32_t v = e + L::string::sources + L::module_var::bytes * i + L::module_var::value;
            p.own.push_back({v, v + 8, "a source value of " + who});
        }
        p.own.push_back({e + L::string::text_color, e + L::string::text_color + 4, "the text colour of " + who});
        uint32_t buf = U(text);
        uint32_t bytes = buf ? emu_->allocation_size(buf) : 0;
        if (bytes) p.own.push_back({buf, buf + bytes, "the text buffer of " + who});
    }
    p.allowed = writable_;
    p.forbidden = protected_;
    known.policy = std::move(p);
    known.callback = cb;
    known.type = type;
    known.text = text;
    known.made = true;
    return known;
}

void EmulatedModule::check_guards(const std::string& what) {
    if (uint32_t b = emu_->damaged_guard())
        throw EmuError(what + ": wrote past the end of the host buffer at " + hex(b) +
                       " (its guard bytes changed)");
}

}  // namespace emu
