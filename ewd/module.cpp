// The engine and warning display's frame: the exported linkage and import table, the gauge
// routines, the two module-level variables (1 and 329) and the APU link to the shared block
// "VexoAPU".
#include "../contract/records.h"
#include "../contract/routines.h"
#include "ewd.h"
#include "units.h"

GAUGE_LIBRARY_ENTRY

using Plain = PlainRoutines<ImportTable, ewd_header, ewd_mouse, ewd_background>;

constinit ModuleVar module_var_1 = {
    .token = 1, .var_ptr = nullptr, .var_type = 0, .value = 0.0, .old_value = 0.0};
constinit ModuleVar flap_position_var = {
    .token = 329, .var_ptr = nullptr, .var_type = 0, .value = 0.0, .old_value = 0.0};

constinit ApuLink apu_link = {.mapping = nullptr, .view = nullptr};

namespace {

void release_apu_link() {
    if (apu_link.view) UnmapViewOfFile(apu_link.view);
    apu_link.view = nullptr;
    if (apu_link.mapping) CloseHandle(apu_link.mapping);
    apu_link.mapping = nullptr;
}

// Kept apart so that identical-code folding never merges the two empty routines: the
// linkage names two separate ones. (GCC folds at -O2; clang leaves folding to the linker.)
#if defined(__clang__)
#define KEPT_APART __attribute__((noinline))
#else
#define KEPT_APART __attribute__((noipa))
#endif
KEPT_APART void GAUGE_CALL ewd_module_init() {}
KEPT_APART void GAUGE_CALL ewd_module_deinit() {}

void GAUGE_CALL ewd_initialize() {
    Plain::initialize();
    // A second initialize without kill keeps the block it holds: never two handles at once.
    if (!apu_link.mapping) {
        apu_link.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              EWD_APU_BLOCK_BYTES, EWD_APU_BLOCK_NAME);
        // Backed by the paging file: a block we create reads 0 until its writer stores a state.
        if (apu_link.mapping) apu_link.view = MapViewOfFile(apu_link.mapping, FILE_MAP_WRITE, 0, 0, 0);
    }
    ewd_host()->var_initialize(&module_var_1);
    ewd_host()->var_initialize(&flap_position_var);
}

// The module-level variables are looked up after the element callbacks have run, so the flap
// label compares the fresh lever with the surfaces' position of the previous update.
void GAUGE_CALL ewd_update() {
    Plain::update();
    ewd_host()->var_lookup(&module_var_1);
    ewd_host()->var_lookup(&flap_position_var);
}

void GAUGE_CALL ewd_kill() {
    release_apu_link();
    Plain::kill();
}

}  // namespace

constinit char ewd_gauge_name[] = "Tolmar_EWD";

constinit GaugeHeader ewd_header = records::gauge_header(
    ewd_gauge_name, ewd_elements,
    {.query = Plain::query, .install = Plain::install, .initialize = ewd_initialize,
     .update = ewd_update, .generate = Plain::generate, .draw = Plain::draw, .kill = ewd_kill},
    100);

constinit MouseRect ewd_mouse[3] = {
    records::mouse_rect(MOUSE_PARENT),
    records::mouse_rect(MOUSE_END_OF_PARENT),
    records::mouse_rect(MOUSE_END_OF_LIST),
};

constinit struct ImportTable ImportTable = records::import_table();

constinit struct Linkage Linkage = records::linkage(ewd_module_init, ewd_module_deinit, &ewd_header);
