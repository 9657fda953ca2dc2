// Byte layout the host reads in a 32-bit gauge file: every record size and field offset.
#pragma once

#include <stddef.h>

#define CHECK_SIZE(T, n) static_assert(sizeof(T) == (n), #T " size")
#define CHECK_AT(T, f, n) static_assert(offsetof(T, f) == (n), #T "." #f " offset")

CHECK_SIZE(HostServices, 0xA4);
CHECK_AT(HostServices, list_query, 0x60);
CHECK_AT(HostServices, list_install, 0x64);
CHECK_AT(HostServices, list_initialize, 0x68);
CHECK_AT(HostServices, list_update, 0x6C);
CHECK_AT(HostServices, list_generate, 0x70);
CHECK_AT(HostServices, list_plot, 0x74);
CHECK_AT(HostServices, list_kill, 0x7C);
CHECK_AT(HostServices, mouse_install, 0x80);
CHECK_AT(HostServices, mouse_register, 0x84);
CHECK_AT(HostServices, mouse_unregister, 0x88);
CHECK_AT(HostServices, var_initialize, 0x98);
CHECK_AT(HostServices, var_lookup, 0xA0);

CHECK_SIZE(Linkage, 32);
CHECK_AT(Linkage, module_id, 0);
CHECK_AT(Linkage, module_init, 4);
CHECK_AT(Linkage, module_deinit, 8);
CHECK_AT(Linkage, unnamed, 12);
CHECK_AT(Linkage, gauge_headers, 24);

CHECK_SIZE(ImportTable, 16);
CHECK_AT(ImportTable, entries[0].entry_id, 0);
CHECK_AT(ImportTable, entries[0].services, 4);
CHECK_AT(ImportTable, entries[1].entry_id, 8);
CHECK_AT(ImportTable, entries[1].services, 12);

CHECK_SIZE(GaugeHeader, 88);
CHECK_AT(GaugeHeader, version, 0);
CHECK_AT(GaugeHeader, name, 4);
CHECK_AT(GaugeHeader, elements, 8);
CHECK_AT(GaugeHeader, query, 12);
CHECK_AT(GaugeHeader, install, 16);
CHECK_AT(GaugeHeader, initialize, 20);
CHECK_AT(GaugeHeader, update, 24);
CHECK_AT(GaugeHeader, generate, 28);
CHECK_AT(GaugeHeader, draw, 32);
CHECK_AT(GaugeHeader, kill, 36);
CHECK_AT(GaugeHeader, unnamed_40, 40);
CHECK_AT(GaugeHeader, default_size, 44);
CHECK_AT(GaugeHeader, unnamed_48, 48);

CHECK_SIZE(MouseRect, 44);
CHECK_AT(MouseRect, rect_type, 0);
CHECK_AT(MouseRect, box, 4);
CHECK_AT(MouseRect, cursor, 20);
CHECK_AT(MouseRect, help_id, 24);
CHECK_AT(MouseRect, mouse_flags, 28);
CHECK_AT(MouseRect, event_id, 32);
CHECK_AT(MouseRect, handler, 36);
CHECK_AT(MouseRect, handler_data, 40);

CHECK_SIZE(FailureRecord, 12);
CHECK_AT(FailureRecord, key, 0);
CHECK_AT(FailureRecord, action, 4);
CHECK_AT(FailureRecord, reserved, 8);

CHECK_SIZE(ElementHeader, 60);
CHECK_AT(ElementHeader, type, 0x00);
CHECK_AT(ElementHeader, resource_id, 0x04);
CHECK_AT(ElementHeader, position, 0x08);
CHECK_AT(ElementHeader, previous_position, 0x10);
CHECK_AT(ElementHeader, origin, 0x18);
CHECK_AT(ElementHeader, gauge, 0x20);
CHECK_AT(ElementHeader, previous, 0x24);
CHECK_AT(ElementHeader, children, 0x28);
CHECK_AT(ElementHeader, failures, 0x2C);
CHECK_AT(ElementHeader, flags, 0x30);
CHECK_AT(ElementHeader, special_flags, 0x34);
CHECK_AT(ElementHeader, reserved, 0x38);

CHECK_SIZE(ModuleVar, 28);
CHECK_AT(ModuleVar, token, 0);
CHECK_AT(ModuleVar, var_ptr, 4);
CHECK_AT(ModuleVar, var_type, 8);
CHECK_AT(ModuleVar, value, 12);
CHECK_AT(ModuleVar, old_value, 20);

CHECK_SIZE(StaticImageElement, 80);
CHECK_AT(StaticImageElement, image, 0x3C);
CHECK_AT(StaticImageElement, host_40, 0x40);

CHECK_SIZE(NeedlePoint, 24);
CHECK_AT(NeedlePoint, x, 0);
CHECK_AT(NeedlePoint, y, 4);
CHECK_AT(NeedlePoint, value, 8);
CHECK_AT(NeedlePoint, angle, 16);

CHECK_SIZE(NeedleElement, 224);
CHECK_AT(NeedleElement, source, 0x3C);
CHECK_AT(NeedleElement, callback, 0x58);
CHECK_AT(NeedleElement, position_x_copy, 0x68);
CHECK_AT(NeedleElement, points, 0x70);
CHECK_AT(NeedleElement, point_count, 0x74);
CHECK_AT(NeedleElement, max_step, 0x78);

CHECK_SIZE(StringElement, 312);
CHECK_AT(StringElement, sources, 0x3C);
CHECK_AT(StringElement, sources[1], 88);
CHECK_AT(StringElement, sources[2], 116);
CHECK_AT(StringElement, callback, 0xB4);
CHECK_AT(StringElement, text, 0xB8);
CHECK_AT(StringElement, size, 0xC0);
CHECK_AT(StringElement, text_color, 0xD0);
CHECK_AT(StringElement, background_color, 0xD4);
CHECK_AT(StringElement, highlight_color, 0xD8);
CHECK_AT(StringElement, font_face, 0xF8);
CHECK_AT(StringElement, font_weight, 0x118);
CHECK_AT(StringElement, font_charset, 0x11C);
CHECK_AT(StringElement, text_flags, 0x120);
CHECK_AT(StringElement, max_chars, 0x124);

CHECK_SIZE(IconElement, 136);
CHECK_AT(IconElement, source, 0x3C);
CHECK_AT(IconElement, callback, 0x58);
CHECK_AT(IconElement, picture_count, 0x70);

#undef CHECK_SIZE
#undef CHECK_AT
