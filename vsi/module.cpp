// Brenik_VSI's module records: the linkage the host binds, the import table it fills, the
// gauge header "Brenik_strip" with the plain routines, and the mouse list (no mouse input).
#include "vsi.h"

GAUGE_LIBRARY_ENTRY

using Plain = PlainRoutines<ImportTable, vs_header, vs_mouse, vs_background>;

// Named as both module init and deinit: the module has nothing to set up or tear down.
static void GAUGE_CALL vs_module_init_deinit() {}

constinit char vs_name[] = "Brenik_strip";

constinit ElementHeader* vs_elements[] = {&vs_background.header, nullptr};

constinit GaugeHeader vs_header = {
    .version      = GAUGE_HEADER_VERSION,
    .name         = vs_name,
    .elements     = vs_elements,
    .query        = Plain::query,
    .install      = Plain::install,
    .initialize   = Plain::initialize,
    .update       = Plain::update,
    .generate     = Plain::generate,
    .draw         = Plain::draw,
    .kill         = Plain::kill,
    .unnamed_40   = 0,
    .default_size = 11,
    .unnamed_48   = {},
};

constinit MouseRect vs_mouse[3] = {
    {.rect_type = MOUSE_PARENT, .box = {0, 0, 0, 0}, .cursor = -1, .help_id = 0xA505,
     .mouse_flags = 0, .event_id = 0, .handler = nullptr, .handler_data = nullptr},
    {.rect_type = MOUSE_END_OF_PARENT, .box = {0, 0, 0, 0}, .cursor = -1, .help_id = 0,
     .mouse_flags = 0, .event_id = 0, .handler = nullptr, .handler_data = nullptr},
    {.rect_type = MOUSE_END_OF_LIST, .box = {0, 0, 0, 0}, .cursor = -1, .help_id = 0,
     .mouse_flags = 0, .event_id = 0, .handler = nullptr, .handler_data = nullptr},
};

constinit struct ImportTable ImportTable = {
    .entries = {{.entry_id = IMPORT_ENTRY_SERVICES, .services = nullptr},
                {.entry_id = 0, .services = nullptr}},
};

constinit struct Linkage Linkage = {
    .module_id     = LINKAGE_MODULE_ID,
    .module_init   = vs_module_init_deinit,
    .module_deinit = vs_module_init_deinit,
    .unnamed       = {0, 0, 0},
    .gauge_headers = {&vs_header, nullptr},
};
