// The records of gauge.h are, byte for byte, what the host reads in a 32-bit gauge file:
// every size and field offset against the layout of layout32.h.
#pragma once

#include <stddef.h>

#include "layout32.h"

// Both macros work purely at compile time and add nothing to the program. `#T` and `#f` turn the
// arguments into the message text, so a mismatch names the record and field. They hold only where
// addresses are 4 bytes wide: with 8-byte addresses an ImportEntry, for one, would take 16 bytes
// instead of 8.
#define CHECK_SIZE(T, n) static_assert(sizeof(T) == (n), #T " size")
#define CHECK_AT(T, f, n) static_assert(offsetof(T, f) == (n), #T "." #f " offset")

namespace layout32 {

CHECK_SIZE(HostServices, services::bytes);
// The slots without a check, such as the one at 0x78 between list_plot and list_kill, are held in
// place by their checked neighbours: losing or adding a word there moves list_kill off 0x7C.
CHECK_AT(HostServices, list_query, services::list_query);
CHECK_AT(HostServices, list_install, services::list_install);
CHECK_AT(HostServices, list_initialize, services::list_initialize);
CHECK_AT(HostServices, list_update, services::list_update);
CHECK_AT(HostServices, list_generate, services::list_generate);
CHECK_AT(HostServices, list_plot, services::list_plot);
CHECK_AT(HostServices, list_kill, services::list_kill);
CHECK_AT(HostServices, mouse_install, services::mouse_install);
CHECK_AT(HostServices, mouse_register, services::mouse_register);
CHECK_AT(HostServices, mouse_unregister, services::mouse_unregister);
CHECK_AT(HostServices, var_initialize, services::var_initialize);
CHECK_AT(HostServices, var_lookup, services::var_lookup);

CHECK_SIZE(Linkage, linkage::bytes);
CHECK_AT(Linkage, module_id, linkage::module_id);
CHECK_AT(Linkage, module_init, linkage::module_init);
CHECK_AT(Linkage, module_deinit, linkage::module_deinit);
CHECK_AT(Linkage, unnamed, linkage::unnamed);
CHECK_AT(Linkage, gauge_headers, linkage::gauge_headers);
// An offset check fixes only where the array starts. This fixes its length: 2 words of 4 bytes,
// one header address and the ending 0, which fill the record from 24 to 32.
static_assert(sizeof(Linkage::gauge_headers) == 4 * linkage::gauge_header_slots);

CHECK_SIZE(ImportTable, import_table::bytes);
CHECK_SIZE(ImportEntry, import_table::entry_bytes);
CHECK_AT(ImportEntry, entry_id, import_table::entry_id);
CHECK_AT(ImportEntry, services, import_table::services);
static_assert(sizeof(ImportTable::entries) == import_table::entries * import_table::entry_bytes);

CHECK_SIZE(GaugeHeader, gauge_header::bytes);
CHECK_AT(GaugeHeader, version, gauge_header::version);
CHECK_AT(GaugeHeader, name, gauge_header::name);
CHECK_AT(GaugeHeader, elements, gauge_header::elements);
CHECK_AT(GaugeHeader, query, gauge_header::query);
// The same field is checked under a second name because `routines` is the base for reaching a
// routine by index: routine i lies at 12 + 4 * i, so generate, index 4, is at 28.
CHECK_AT(GaugeHeader, query, gauge_header::routines);
CHECK_AT(GaugeHeader, install, gauge_header::install);
CHECK_AT(GaugeHeader, initialize, gauge_header::initialize);
CHECK_AT(GaugeHeader, update, gauge_header::update);
CHECK_AT(GaugeHeader, generate, gauge_header::generate);
CHECK_AT(GaugeHeader, draw, gauge_header::draw);
CHECK_AT(GaugeHeader, kill, gauge_header::kill);
// Ties the count to the offsets: the last of 7 routines is at 12 + 4 * 6 = 36.
static_assert(gauge_header::kill == gauge_header::routines + 4 * (gauge_header::routine_count - 1));
CHECK_AT(GaugeHeader, unnamed_40, gauge_header::unnamed_40);
CHECK_AT(GaugeHeader, default_size, gauge_header::default_size);
CHECK_AT(GaugeHeader, unnamed_48, gauge_header::unnamed_48);
// 10 words from offset 48 end at 88, the size of the whole header.
static_assert(sizeof(GaugeHeader::unnamed_48) == 4 * gauge_header::unnamed_48_words);

CHECK_SIZE(MouseRect, mouse_rect::bytes);
CHECK_AT(MouseRect, rect_type, mouse_rect::rect_type);
CHECK_AT(MouseRect, box, mouse_rect::box);
CHECK_AT(MouseRect, cursor, mouse_rect::cursor);
CHECK_AT(MouseRect, help_id, mouse_rect::help_id);
CHECK_AT(MouseRect, mouse_flags, mouse_rect::mouse_flags);
CHECK_AT(MouseRect, event_id, mouse_rect::event_id);
CHECK_AT(MouseRect, handler, mouse_rect::handler);
CHECK_AT(MouseRect, handler_data, mouse_rect::handler_data);

CHECK_SIZE(FailureRecord, failure::bytes);
CHECK_AT(FailureRecord, key, failure::key);
CHECK_AT(FailureRecord, action, failure::action);
CHECK_AT(FailureRecord, reserved, failure::reserved);

// The size matters beyond this record: 60 is 0x3C, where the first field after the header begins
// in each of the element records below.
CHECK_SIZE(ElementHeader, element::bytes);
CHECK_AT(ElementHeader, type, element::type);
CHECK_AT(ElementHeader, resource_id, element::resource_id);
CHECK_AT(ElementHeader, position, element::position);
CHECK_AT(ElementHeader, previous_position, element::previous_position);
CHECK_AT(ElementHeader, origin, element::origin);
CHECK_AT(ElementHeader, gauge, element::gauge);
CHECK_AT(ElementHeader, previous, element::previous);
CHECK_AT(ElementHeader, children, element::children);
CHECK_AT(ElementHeader, failures, element::failures);
CHECK_AT(ElementHeader, flags, element::flags);
CHECK_AT(ElementHeader, special_flags, element::special_flags);
CHECK_AT(ElementHeader, reserved, element::reserved);

CHECK_SIZE(ModuleVar, module_var::bytes);
CHECK_AT(ModuleVar, token, module_var::token);
CHECK_AT(ModuleVar, var_ptr, module_var::var_ptr);
CHECK_AT(ModuleVar, var_type, module_var::var_type);
// Depends on the 4-byte packing. Aligned to 8 bytes, this 8-byte value would move from 12 to 16,
// and the record would grow from 28 to 32 bytes, shifting whatever follows a ModuleVar inside an
// element.
CHECK_AT(ModuleVar, value, module_var::value);
CHECK_AT(ModuleVar, old_value, module_var::old_value);

CHECK_SIZE(StaticImageElement, static_image::bytes);
CHECK_AT(StaticImageElement, image, static_image::image);
CHECK_AT(StaticImageElement, host_40, static_image::host_40);

CHECK_SIZE(NeedlePoint, needle_point::bytes);
CHECK_AT(NeedlePoint, x, needle_point::x);
CHECK_AT(NeedlePoint, y, needle_point::y);
CHECK_AT(NeedlePoint, value, needle_point::value);
CHECK_AT(NeedlePoint, angle, needle_point::angle);

CHECK_SIZE(NeedleElement, needle::bytes);
CHECK_AT(NeedleElement, source, needle::source);
// The binding at 0x3C takes 28 bytes, so the callback follows it directly at 0x58.
CHECK_AT(NeedleElement, callback, needle::callback);
CHECK_AT(NeedleElement, position_x_copy, needle::position_x_copy);
CHECK_AT(NeedleElement, points, needle::points);
CHECK_AT(NeedleElement, point_count, needle::point_count);
CHECK_AT(NeedleElement, max_step, needle::max_step);

CHECK_SIZE(StringElement, string::bytes);
CHECK_AT(StringElement, sources, string::sources);
// Checking the second and third elements proves the stride: the bindings start at 0x3C, 0x58 and
// 0x74 with no padding between them.
CHECK_AT(StringElement, sources[1], string::sources + module_var::bytes);
CHECK_AT(StringElement, sources[2], string::sources + 2 * module_var::bytes);
static_assert(sizeof(StringElement::sources) == string::source_count * module_var::bytes);
CHECK_AT(StringElement, callback, string::callback);
CHECK_AT(StringElement, text, string::text);
CHECK_AT(StringElement, size, string::size);
CHECK_AT(StringElement, text_color, string::text_color);
CHECK_AT(StringElement, background_color, string::background_color);
CHECK_AT(StringElement, highlight_color, string::highlight_color);
CHECK_AT(StringElement, font_face, string::font_face);
// 32 bytes from 0xF8 reach font_weight at 0x118. The text builder in records.h fills at most 31 of
// them, which leaves the last one zero as the terminator.
static_assert(sizeof(StringElement::font_face) == string::font_face_bytes);
CHECK_AT(StringElement, font_weight, string::font_weight);
CHECK_AT(StringElement, font_charset, string::font_charset);
CHECK_AT(StringElement, text_flags, string::text_flags);
CHECK_AT(StringElement, max_chars, string::max_chars);

CHECK_SIZE(IconElement, icon::bytes);
CHECK_AT(IconElement, source, icon::source);
CHECK_AT(IconElement, callback, icon::callback);
// An icon has its count at 0x70, where a needle has the address of its points, so the header's
// type must be known before this word is read.
CHECK_AT(IconElement, picture_count, icon::picture_count);

}  // namespace layout32

#undef CHECK_SIZE
#undef CHECK_AT
