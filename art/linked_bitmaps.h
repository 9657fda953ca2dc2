// The bitmaps a gauge links, checked when its art is drawn: those its element tree names (a
// static image's and a needle's bitmap, each picture of an icon), those its resources.rc
// links into the .gau, and those its art draws must be the same, each way round.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>

#include "contract/gauge.h"

namespace art {

// Every bitmap the element tree under a gauge header names, with what names it ("element 3
// (icon at 125, 84), picture 42"). Follows each list for at most MAX_LIST_ENTRIES entries and
// each element once.
std::map<int64_t, std::string> tree_bitmaps(const GaugeHeader& header);

// Every bitmap a resource script links, with its file, from the script's text: lines
// `<id> BITMAP "<id>.bmp"`, a LANGUAGE line, comments and blank lines. Throws
// std::runtime_error naming `script` and the line for anything else, for a bitmap linked twice
// and for a file not named <id>.bmp (the art writes bitmap <id> there).
std::map<int64_t, std::string> resource_bitmaps(const std::string& text, const std::string& script);

// One line per bitmap missing on a side: named by the tree but not linked by the script,
// linked but named by no element, drawn but not linked, linked but not drawn. "" when the
// three agree.
std::string bitmap_disagreements(const std::map<int64_t, std::string>& tree,
                                 const std::map<int64_t, std::string>& linked, const std::set<int64_t>& drawn,
                                 const std::string& script);

}  // namespace art
