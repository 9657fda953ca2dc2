// The registry; see registry.h. REGISTRY_LIST names the list of gauges (gauges.def; a test
// builds the tools again with one more line): GAUGE(<folder>) names <folder>_description().
#include "registry/registry.h"

#include <string.h>

#ifndef REGISTRY_LIST
#define REGISTRY_LIST "registry/gauges.def"
#endif

// Each inclusion of the list expands GAUGE differently; this one declares the functions at global
// scope, so it must stay outside the namespace.
#define GAUGE(folder) const registry::Gauge& folder##_description();
#include REGISTRY_LIST
#undef GAUGE

namespace registry {

const std::vector<const Gauge*>& gauges() {
    // Built on the first call, not at program start-up. Only addresses are kept, so each
    // description must return a reference to an object that outlives the list.
    static const std::vector<const Gauge*> list = {
#define GAUGE(folder) &folder##_description(),
#include REGISTRY_LIST
#undef GAUGE
    };
    return list;
}

const std::vector<std::string_view>& folders() {
    // Expanded from the same lines as gauges(), so index i in both means the same gauge.
    static const std::vector<std::string_view> list = {
#define GAUGE(folder) #folder,
#include REGISTRY_LIST
#undef GAUGE
    };
    return list;
}

const Gauge* find_gauge(std::string_view key_or_module) {
    for (const Gauge* g : gauges())
        if (key_or_module == g->key || key_or_module == g->module) return g;
    return nullptr;
}

const Gauge* gauge_named(std::string_view gauge_name) {
    for (const Gauge* g : gauges())
        if (gauge_name == g->gauge_name) return g;
    return nullptr;
}

std::vector<const Block*> blocks() {
    std::vector<const Block*> out;
    for (const Gauge* g : gauges())
        for (const Block& b : g->blocks) {
            bool seen = false;
            // Blocks match by name alone: if two gauges describe one block, the earlier gauge's
            // size and install text are kept.
            for (const Block* o : out) seen = seen || strcmp(o->name, b.name) == 0;
            if (!seen) out.push_back(&b);
        }
    return out;
}

}  // namespace registry
