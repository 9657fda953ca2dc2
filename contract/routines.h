// The plain gauge routines: each forwards to the host's element-list and mouse-list
// services for the gauge's top element. A module names them in its GaugeHeader as they
// are, or calls them from its own initialize, update and kill.
#pragma once

#include "gauge.h"

template <ImportTable& Imports, GaugeHeader& Header, MouseRect* Mouse, StaticImageElement& Top>
struct PlainRoutines {
    static HostServices* host() { return Imports.entries[0].services; }
    static ElementHeader* top() { return &Top.header; }

    static void GAUGE_CALL query() { host()->list_query(top()); }

    static void GAUGE_CALL install(uint32_t arg) {
        host()->list_install(top(), arg);
        // list_install has just filled the background's image record address.
        host()->mouse_install(Mouse, &Header, reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(Top.image) + 4));
        host()->mouse_register(Mouse, &Header);
    }

    static void GAUGE_CALL initialize() { host()->list_initialize(top()); }
    static void GAUGE_CALL update() { host()->list_update(top()); }
    static void GAUGE_CALL generate(uint32_t phase) { host()->list_generate(top(), phase); }
    static void GAUGE_CALL draw() { host()->list_plot(top()); }

    static void GAUGE_CALL kill() {
        host()->mouse_unregister(Mouse, &Header);
        host()->list_kill(top());
    }
};

// The module's library entry routine on Windows: success for every reason, nothing stored.
#if defined(_WIN32)
#define GAUGE_LIBRARY_ENTRY                                                          \
    extern "C" int GAUGE_CALL gauge_library_entry(void*, uint32_t, void*) { return 1; }
#else
#define GAUGE_LIBRARY_ENTRY
#endif
