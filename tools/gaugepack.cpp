// gaugepack: the download of the two gauges as simmers expect one, a zip archive holding
//   Gauges/Tolmar_EWD.gau, Gauges/Brenik_VSI.gau   the gauge files, for the simulator's Gauges folder
//   panel_cfg_excerpt.txt                          the lines that name both gauges in a panel.cfg
//   Install.txt                                    how to install them
// The texts have Windows line ends, as the Notepad of the simulator's day shows nothing else
// properly. The same gauge files give the same archive, byte for byte.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "image/output.h"
#include "tools/cli.h"
#include "tools/zip_writer.h"

namespace {

using cli::Failure;
using cli::UsageError;

const char kDefaultOutput[] = "Tolmar_EWD-Brenik_VSI.zip";
// Every entry carries this time; a time of the build would make each archive differ.
const zipw::DosTime kEntryTime = {2000, 1, 1, 0, 0, 0};

const char kUsage[] = R"(gaugepack - the download of the two gauges, as a zip archive

usage:
  gaugepack DIR [-o OUT.zip]
  gaugepack --help

Reads DIR/Tolmar_EWD.gau and DIR/Brenik_VSI.gau (./run builds them into dist/) and writes
OUT.zip (default Tolmar_EWD-Brenik_VSI.zip in the current folder) holding
Gauges/Tolmar_EWD.gau, Gauges/Brenik_VSI.gau, panel_cfg_excerpt.txt and Install.txt, the
texts with Windows line ends. The entries are in that order and dated 2000-01-01 00:00, so
the same gauge files always give the same bytes.

exit status: 0 done, 1 failure (a file), 2 usage error.
)";

const char kPanelExcerpt[] = R"(// Tolmar_EWD and Brenik_VSI: add these two lines to a [Window..] section of the
// aircraft's panel.cfg. Number them after the last gaugeNN= line of that section; the
// figures are the place on the panel (x, y) and the width in panel pixels.
gauge00=Tolmar_EWD!Tolmar_EWD, 420, 300, 189
gauge01=Brenik_VSI!Brenik_strip, 640, 310, 11
)";

const char kInstall[] = R"(Tolmar_EWD and Brenik_VSI
Gauges for the 2D panel of Microsoft Flight Simulator 98

Tolmar_EWD.gau  engine and warning display, 189 x 189 pixels: N1 and EGT dials,
                N1, EGT, N2 and fuel flow of both engines, FLX thrust limit, fuel on
                board, flaps and slats, PARK BRK and APU memos. Gauge name Tolmar_EWD.
Brenik_VSI.gau  vertical speed strip, 11 x 119 pixels: a pointer and a two-digit
                readout in hundreds of feet per minute. Gauge name Brenik_strip.

Installing
1. Copy the two files of the Gauges folder of this archive into the Gauges folder of
   Flight Simulator 98.
2. Open the aircraft's panel.cfg (in the Panel folder of the aircraft) with Notepad and
   keep a copy of it.
3. Add the two gaugeNN= lines of panel_cfg_excerpt.txt to the [Window..] section of the
   panel that shall show the gauges, numbered after the last gaugeNN= line there, with
   the place on the panel you want. Save the file.
4. Start Flight Simulator and choose the aircraft.

The APU memo shows what another gauge of the panel publishes in the 4-byte named shared
block VexoAPU (1: APU starting, 2: APU available). Without such a gauge the memo stays
dark; everything else works on its own.
)";

std::string windows_lines(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    return out;
}

std::string read_file(const std::string& path) {
    cli::check_readable_file(path, "gauge file");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure(path + ": cannot read the gauge file: " + strerror(errno));
    std::string bytes;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            throw Failure(path + ": cannot read the gauge file: " + strerror(error));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return bytes;
}

int run(int argc, char** argv) {
    std::vector<std::string> folders;
    std::string out = kDefaultOutput;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (a == "-o") {
            if (i + 1 >= argc) throw UsageError("option -o needs a value");
            out = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + base::quoted(a));
        } else {
            folders.push_back(a);
        }
    }
    if (folders.size() != 1)
        throw UsageError("gaugepack takes one folder, which holds Tolmar_EWD.gau and Brenik_VSI.gau");
    const std::vector<std::string> files = {folders[0] + "/Tolmar_EWD.gau", folders[0] + "/Brenik_VSI.gau"};
    cli::FileSet set;
    set.input(files[0], "gauge file");
    set.input(files[1], "gauge file");
    set.output(out, "archive");
    std::vector<zipw::Entry> entries = {
        {"Gauges/", ""},
        {"Gauges/Tolmar_EWD.gau", read_file(files[0])},
        {"Gauges/Brenik_VSI.gau", read_file(files[1])},
        {"panel_cfg_excerpt.txt", windows_lines(kPanelExcerpt)},
        {"Install.txt", windows_lines(kInstall)},
    };
    std::string zip = zipw::zip_archive(entries, kEntryTime);
    image::write_file(out, zip);
    printf("%s: %zu bytes, %zu entries\n", out.c_str(), zip.size(), entries.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return cli::run_tool("gaugepack", [&] { return run(argc, argv); });
}
