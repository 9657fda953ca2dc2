// Where the build put the gauges and their bitmaps, found from the running tool
// (<build>/tools/<tool>): the native modules <build>/gauges/<module>.so, the artwork
// <build>/art/out/<module>/, and the .gau files in the project's dist/. Each answers the
// first place that exists, or "" when there is none. `name` is a registered gauge's module
// name ("Tolmar_EWD").
#pragma once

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

}  // namespace sim
