// Where the build put the gauges and their bitmaps, found from the running tool
// (<build>/tools/<tool>): the native modules <build>/ewd/Tolmar_EWD.so and
// <build>/vsi/Brenik_VSI.so, the artwork <build>/art/out/<gauge>/, and the .gau files in the
// project's dist/. Each answers the first place that exists, or "" when there is none.
#pragma once

#include <string>

namespace sim {

// The module `name`.so of the build, whose own folder is `folder` ("ewd", "vsi").
std::string built_module(const std::string& name, const std::string& folder);
// The folder of the bitmaps the build drew for `name`.
std::string built_art(const std::string& name);
// The cross build's `name`.gau.
std::string built_gau(const std::string& name);
// The first of the places the three look in, for a message that says where.
std::string built_module_place(const std::string& name, const std::string& folder);
std::string built_art_place(const std::string& name);

}  // namespace sim
