// Files the tools write: every byte checked to the end (a full disk is an error, not a short
// file), and nothing half-written in the place of an existing file. A regular file, or a new
// one, is written to a temporary file in the same folder and renamed over the old one only
// when complete; a device or a pipe (/dev/stdout, /dev/null) is written in place.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace image {

// A file that could not be written: "cannot write PATH: the system's reason".
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes `bytes` as the whole of the file at `path`. A new file gets the usual permissions
// (0666 less the umask), a replaced one keeps its own. Throws WriteError.
void write_file(const std::string& path, std::string_view bytes);

}  // namespace image
