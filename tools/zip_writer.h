// A zip archive written the same way every time: entries in the order given, one fixed
// timestamp, no extra fields, no host-specific attributes beyond the MS-DOS ones, so that
// the same files give the same bytes. Files are deflated (zlib) when that makes them
// smaller, else stored.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace zipw {

struct Entry {
    std::string name;   // with '/' between folders; a name ending in '/' is a folder
    std::string bytes;  // a file's contents; empty for a folder
};

// An MS-DOS date and time as zip files keep them (two-second steps, local time as written).
struct DosTime {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The archive's bytes. Throws std::invalid_argument for a name a zip cannot hold (empty,
// over 65535 bytes, starting with '/', holding "..", '\\' or a NUL) or a file over 4 GiB.
std::string zip_archive(const std::vector<Entry>& entries, const DosTime& time);

}  // namespace zipw
