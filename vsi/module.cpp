// Brenik_VSI's module records: the linkage the host binds, the import table it fills, the
// gauge header "Brenik_strip" with the plain routines, and the mouse list (no mouse input).
#include "../contract/records.h"
#include "vsi.h"

GAUGE_LIBRARY_ENTRY

using Plain = PlainRoutines<ImportTable, vs_header, vs_mouse, vs_background>;

// Named as both module init and deinit: the module has nothing to set up or tear down.
static void GAUGE_CALL vs_module_init_deinit() {}

constinit char vs_name[] = "Brenik_strip";

constinit ElementHeader* vs_elements[] = {&vs_background.header, nullptr};

constinit GaugeHeader vs_header =
    records::gauge_header(vs_name, vs_elements, records::plain_routines<Plain>(), 11);

constinit MouseRect vs_mouse[3] = {
    records::mouse_rect(MOUSE_PARENT, 0xA505),
    records::mouse_rect(MOUSE_END_OF_PARENT),
    records::mouse_rect(MOUSE_END_OF_LIST),
};

constinit struct ImportTable ImportTable = records::import_table();

constinit struct Linkage Linkage =
    records::linkage(vs_module_init_deinit, vs_module_init_deinit, &vs_header);
