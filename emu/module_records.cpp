// The records of the emulated module, read and written at their 32-bit byte offsets
// (contract/layout32.h), and the host memory it is given.
#include "emu/emulated_module_impl.h"

#include <string.h>

#include "contract/layout32.h"

namespace emu {

using host::ElementRecord;
using host::ModuleRecords;
using host::MouseRec;
using host::Ref;
namespace L = layout32;

namespace {

// The records of a 32-bit gauge file, at the offsets the cross build checks against gauge.h.
constexpr host::RecordLayout kLayout32 = {
    .address_bytes = 4,
    .linkage = {.module_id = L::linkage::module_id, .module_init = L::linkage::module_init,
                .module_deinit = L::linkage::module_deinit, .unnamed = L::linkage::unnamed,
                .gauge_headers = L::linkage::gauge_headers, .gauge_header_slots = L::linkage::gauge_header_slots},
    .import_table = {.entry_bytes = L::import_table::entry_bytes, .entries = L::import_table::entries,
                     .entry_id = L::import_table::entry_id, .services = L::import_table::services},
    .gauge_header = {.version = L::gauge_header::version, .name = L::gauge_header::name,
                     .elements = L::gauge_header::elements, .routines = L::gauge_header::routines,
                     .unnamed_40 = L::gauge_header::unnamed_40, .default_size = L::gauge_header::default_size,
                     .unnamed_48 = L::gauge_header::unnamed_48, .unnamed_48_words = L::gauge_header::unnamed_48_words},
    .mouse_rect = {.bytes = L::mouse_rect::bytes, .rect_type = L::mouse_rect::rect_type, .box = L::mouse_rect::box,
                   .cursor = L::mouse_rect::cursor, .help_id = L::mouse_rect::help_id,
                   .mouse_flags = L::mouse_rect::mouse_flags, .event_id = L::mouse_rect::event_id,
                   .handler = L::mouse_rect::handler, .handler_data = L::mouse_rect::handler_data},
    .failure = {.bytes = L::failure::bytes, .key = L::failure::key, .action = L::failure::action,
                .reserved = L::failure::reserved},
    .element = {.type = L::element::type, .resource_id = L::element::resource_id, .position = L::element::position,
                .origin = L::element::origin, .gauge = L::element::gauge, .children = L::element::children,
                .failures = L::element::failures, .flags = L::element::flags,
                .special_flags = L::element::special_flags, .reserved = L::element::reserved},
    .module_var = {.bytes = L::module_var::bytes, .token = L::module_var::token, .value = L::module_var::value},
    .static_image = {.image = L::static_image::image},
    .needle_point = {.bytes = L::needle_point::bytes, .x = L::needle_point::x, .y = L::needle_point::y,
                     .value = L::needle_point::value},
    .needle = {.source = L::needle::source, .callback = L::needle::callback,
               .position_x_copy = L::needle::position_x_copy, .points = L::needle::points,
               .point_count = L::needle::point_count, .max_step = L::needle::max_step},
    .string = {.sources = L::string::sources, .source_count = L::string::source_count,
               .callback = L::string::callback, .text = L::string::text, .size = L::string::size,
               .text_color = L::string::text_color, .background_color = L::string::background_color,
               .highlight_color = L::string::highlight_color, .font_face = L::string::font_face,
               .font_face_bytes = L::string::font_face_bytes, .font_weight = L::string::font_weight,
               .font_charset = L::string::font_charset, .text_flags = L::string::text_flags,
               .max_chars = L::string::max_chars},
    .icon = {.source = L::icon::source, .callback = L::icon::callback, .picture_count = L::icon::picture_count},
};

}  // namespace

// Addresses here are the module's own, and U turns a Ref into the form the machine takes; `out` is
// ordinary host memory with room for n bytes. The two must not be swapped, since a module address
// means nothing as a host pointer.
void EmulatedBytes::read(Ref a, void* out, size_t n) const { emu->read(U(a), out, n); }
// It can be const because the bytes changed lie in the machine behind `emu`, not in this object.
void EmulatedBytes::write(Ref a, const void* data, size_t n) const { emu->write(U(a), data, n); }
// The caller's max_bytes goes to the machine unchanged, so the limit on how far a string is
// followed is the caller's to choose.
std::string EmulatedBytes::read_string(Ref a, size_t max_bytes) const { return emu->read_cstring(U(a), max_bytes); }

// Handing out a reference is sound because kLayout32 is a constant of static storage and outlives
// every module.
const host::RecordLayout& layout32_records() { return kLayout32; }

// Both addresses are set by the constructor as the base the image really got plus the export's
// offset: a Linkage at offset 0x3000 in an image placed at 0x10000000 is read at 0x10003000. The
// constructor has already refused a file in which either record runs past the end of the image.
ModuleRecords EmulatedModule::read_module() { return records_.module(linkage_, imports_); }
std::vector<Ref> EmulatedModule::read_list(Ref list, size_t max_entries) { return records_.list(list, max_entries); }
ElementRecord EmulatedModule::read_element(Ref ref) { return records_.element(ref); }
std::vector<MouseRec> EmulatedModule::read_mouse_list(Ref first, size_t max_entries) {
    return records_.mouse_list(first, max_entries);
}

// The flags offset belongs to the element group of kLayout32, which is apart from the groups for
// single kinds such as needle, string and icon.
uint32_t EmulatedModule::flags(Ref e) { return records_.flags(e); }
// The layout has an image slot only in its static_image group, so the caller must know the kind of
// element before asking.
Ref EmulatedModule::image(Ref e) { return records_.image(e); }
// Addresses in these records are 4 bytes wide (address_bytes in kLayout32), so the Ref goes
// through U before it is stored.
void EmulatedModule::set_image(Ref e, Ref image) { records_.set_image(e, U(image)); }
Ref EmulatedModule::text_buffer(Ref e) { return records_.text_buffer(e); }
// The buffer must be an address module code can use, such as one from allocate, never a host
// pointer.
void EmulatedModule::set_text_buffer(Ref e, Ref b) { records_.set_text_buffer(e, U(b)); }
uint32_t EmulatedModule::text_color(Ref e) { return records_.text_color(e); }
// Here and in the next two methods `v` is the address of a variable's record, which has its own
// layout group, and not of an element.
int32_t EmulatedModule::var_token(Ref v) { return records_.var_token(v); }
double EmulatedModule::var_value(Ref v) { return records_.var_value(v); }
void EmulatedModule::set_var_value(Ref v, double value) { records_.set_var_value(v, value); }

Ref EmulatedModule::allocate(size_t bytes) {
    // The limit is 16 << 20 = 16777216 bytes: that size passes and 16777217 throws. The test has
    // to come before the cast below, which would otherwise cut a 64-bit size of 0x100000001 down
    // to 1 and give a block far smaller than asked for.
    if (bytes > (16u << 20)) throw EmuError("allocation of " + std::to_string(bytes) + " bytes refused");
    // The result is an address inside the machine, so the host fills the block through write_bytes
    // rather than by dereferencing it.
    return emu_->allocate(static_cast<uint32_t>(bytes));
}

std::string EmulatedModule::read_string(Ref a, size_t max_bytes) { return emu_->read_cstring(U(a), max_bytes); }

std::vector<uint8_t> EmulatedModule::read_bytes(Ref a, size_t n) {
    // The vector is given its full size, not just reserved, because the read fills n bytes
    // straight through data(). With n of 0 the result is empty.
    std::vector<uint8_t> out(n);
    emu_->read(U(a), out.data(), n);
    return out;
}

// The bytes go in as they are, with no layout applied, so any record in `data` must already have
// the module's 32-bit form.
void EmulatedModule::write_bytes(Ref a, const void* data, size_t n) { emu_->write(U(a), data, n); }

}  // namespace emu
