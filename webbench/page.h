// The bench's page: its files as built into the program (embed.cmake), by address.
#pragma once

#include <string_view>
#include <vector>

namespace webbench {

struct PageFile {
    std::string_view path;   // "/index.html"
    std::string_view bytes;
};
const std::vector<PageFile>& page_files();

}  // namespace webbench
