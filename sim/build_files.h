// Where the build put the gauges and their bitmaps, found from the running tool
// (<build>/tools/<tool>): the native modules <build>/gauges/<module>.so, the artwork
// <build>/art/out/<module>/, and the .gau files in the project's dist/. Each answers the
// first place that exists, or "" when there is none. `name` is a registered gauge's module
// name ("Tolmar_EWD").
#pragma once

#include <stdexcept>
#include <string>

namespace sim {

// The module `name`.so of the build.
std::string built_module(const std::string& name);
// The folder of the bitmaps the build drew for `name`.
std::string built_art(const std::string& name);
// The cross build's `name`.gau.
std::string built_gau(const std::string& name);
// The first of the places the three look in, for a message that says where.
std::string built_module_place(const std::string& name);
std::string built_art_place(const std::string& name);

// A native build tree of this project, as its CMakeCache.txt names it: what a tool runs the
// build system in to make a gauge again.
struct BuildTree {
    std::string dir;     // the native tree: <dir>/gauges/<module>.so, <dir>/art/out/<module>/
    std::string source;  // the source tree it builds
    std::string cmake;   // the cmake program that configured it
    std::string cross;   // the cross tree that makes the .gau files; "" when none is configured
    std::string dist;    // where that cross tree writes them ("" without one)
};

// A build tree was asked for where there is none, or its cache is unreadable; says why.
struct BuildTreeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The tree at `dir`, or with "" the one the running tool belongs to (<build>/tools/<tool>).
// The cross tree is the native cache's GAUGE_WIN32_BUILD_DIR when that holds a configured tree
// of the same sources that links this tree's bitmaps.
BuildTree read_build_tree(const std::string& dir = "");

// The value of KEY in a CMakeCache.txt's text ("KEY:TYPE=VALUE" lines), or "" without one.
std::string cache_value(const std::string& cache_text, const std::string& key);

}  // namespace sim
