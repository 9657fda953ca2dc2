// gaugepack: the download of the registered gauges as simmers expect one, a zip archive holding
//   Gauges/<module>.gau     the gauge files, for the simulator's Gauges folder
//   panel_cfg_excerpt.txt   the lines that name every gauge in a panel.cfg
//   Install.txt             how to install them
// The texts have Windows line ends, as the Notepad of the simulator's day shows nothing else
// properly. The same gauge files give the same archive, byte for byte.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "image/output.h"
#include "registry/registry.h"
#include "tools/cli.h"
#include "tools/zip_writer.h"

namespace {

using cli::Failure;
using cli::UsageError;

// Every entry carries this time; a time of the build would make each archive differ.
const zipw::DosTime kEntryTime = {2000, 1, 1, 0, 0, 0};

// The marks in braces are filled in by usage(), so the text follows the registry. The paragraph is
// a raw string, and its line breaks reach the terminal as they stand here.
const char kUsage[] = R"(gaugepack - the download of the gauges, as a zip archive

usage:
  gaugepack DIR [-o OUT.zip]
  gaugepack --help

Reads DIR/{FILES} (./run builds them into dist/) and writes
OUT.zip (default {ZIP} in the current folder) holding
{ENTRIES}, panel_cfg_excerpt.txt and Install.txt, the
texts with Windows line ends. The entries are in that order and dated 2000-01-01 00:00, so
the same gauge files always give the same bytes.

exit status: 0 done, 1 failure (a file), 2 usage error.
)";

const std::vector<const registry::Gauge*>& gauges() { return registry::gauges(); }

// "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    // The separator goes in front of each item and depends on its place: nothing before the first,
    // " and " before the last, a comma before the others. A single item counts as the first, so it
    // comes out alone, and an empty list gives an empty string.
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
}

std::string module_names() {
    std::vector<std::string> names;
    for (const registry::Gauge* g : gauges()) names.push_back(g->module);
    return listed(names);
}

// The archive's default name: the gauges' names joined by '-'.
std::string default_output() {
    // Modules a and b give "a-b.zip". The usage shows the same name, so both follow a change of
    // the registry.
    std::string out;
    for (const registry::Gauge* g : gauges()) {
        if (!out.empty()) out += '-';
        out += g->module;
    }
    return out + ".zip";
}

// The article belongs to the word, so that "Copy the two files" and "Add the two gaugeNN= lines"
// read properly. From six gauges on the plain "the" is used, which fits any number.
const char* count_word(size_t n) {
    static const char* const words[] = {"no", "the one", "the two", "the three", "the four", "the five"};
    return n < std::size(words) ? words[n] : "the";
}

std::string usage() {
    std::vector<std::string> files, entries;
    for (const registry::Gauge* g : gauges()) {
        files.push_back(std::string(g->module) + ".gau");
        entries.push_back("Gauges/" + std::string(g->module) + ".gau");
    }
    std::string text = kUsage;
    std::string joined_files;
    // The usage text itself writes the first "DIR/", so only the later files bring one along:
    // a.gau and b.gau give "DIR/a.gau and DIR/b.gau" in the finished text.
    for (const std::string& f : files) joined_files += (joined_files.empty() ? "" : " and DIR/") + f;
    std::string joined_entries;
    for (const std::string& e : entries) joined_entries += (joined_entries.empty() ? "" : ", ") + e;
    // Each search starts again at the beginning of the text until the mark is gone, so a value
    // must not contain its own mark, or the loop would not end.
    for (auto [mark, value] : {std::pair<std::string, std::string>{"{FILES}", joined_files}, {"{ZIP}", default_output()},
                               {"{ENTRIES}", joined_entries}})
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
}

// The panel.cfg lines that name every gauge, each at its place on the panel.
std::string panel_excerpt() {
    std::string out = "// " + module_names() + ": add these " + (gauges().size() == 2 ? "two " : "") +
                      "lines to a [Window..] section of the\n"
                      "// aircraft's panel.cfg. Number them after the last gaugeNN= line of that section; the\n"
                      "// figures are the place on the panel (x, y) and the width in panel pixels.\n";
    char line[256];
    // The numbers start at gauge00 whatever the user's panel.cfg holds already, which is why the
    // heading above asks for them to be renumbered.
    for (size_t i = 0; i < gauges().size(); ++i) {
        const registry::Gauge& g = *gauges()[i];
        snprintf(line, sizeof line, "gauge%02zu=%s!%s, %d, %d, %d\n", i, g.module, g.gauge_name, g.panel_x,
                 g.panel_y, g.width);
        out += line;
    }
    return out;
}

// Install.txt: what each gauge shows, how to install them, and what each named block is.
std::string install_text() {
    std::string out = module_names() + "\nGauges for the 2D panel of Microsoft Flight Simulator 98\n\n";
    for (const registry::Gauge* g : gauges()) {
        std::string file = std::string(g->module) + ".gau";
        std::string shows = g->shows;
        // Splits the description into rows. The first row has the file name before it, padded to
        // 15 characters, and later rows have blanks of the same width, so the descriptions line
        // up. On the last row nl is npos; substr then takes all that is left, and at moves to the
        // end and stops the loop.
        for (size_t at = 0, first = 1; at < shows.size(); first = 0) {
            size_t nl = shows.find('\n', at);
            std::string row = shows.substr(at, nl - at);
            char head[64];
            snprintf(head, sizeof head, "%-15s ", first ? file.c_str() : "");
            out += head + row + "\n";
            at = nl == std::string::npos ? shows.size() : nl + 1;
        }
    }
    std::string files = std::string(count_word(gauges().size())) + " files";
    out += "\nInstalling\n"
           "1. Copy " + files + " of the Gauges folder of this archive into the Gauges folder of\n"
           "   Flight Simulator 98.\n"
           "2. Open the aircraft's panel.cfg (in the Panel folder of the aircraft) with Notepad and\n"
           "   keep a copy of it.\n"
           "3. Add " + std::string(count_word(gauges().size())) + " gaugeNN= lines of panel_cfg_excerpt.txt to the [Window..] section of the\n"
           "   panel that shall show the gauges, numbered after the last gaugeNN= line there, with\n"
           "   the place on the panel you want. Save the file.\n"
           "4. Start Flight Simulator and choose the aircraft.\n";
    // Each block brings its own paragraph, set off by an empty line, so a newly registered block
    // appears here without a change to this function.
    for (const registry::Block* b : registry::blocks()) out += std::string("\n") + b->install;
    return out;
}

// Expects text with bare '\n' line ends; a "\r\n" already in it would become "\r\r\n". The loop
// stops at the first zero character.
std::string windows_lines(const std::string& text) {
    std::string out;
    for (const char* p = text.c_str(); *p; ++p) {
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
        // A signal can interrupt the read before it delivers anything; that is no error of the
        // file, so the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close() may set errno itself, so the reason for the failed read is kept before it.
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

// Checks the command line, then reads all gauge files and builds the archive in memory, and writes
// only at the end. A missing gauge file therefore ends the run before the output is touched.
int run(int argc, char** argv) {
    std::vector<std::string> folders;
    std::string out = default_output();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(usage().c_str(), stdout);
            return 0;
        }
        if (a == "-o") {
            if (i + 1 >= argc) throw UsageError("option -o needs a value");
            // The next word is taken as it is, even when it starts with '-'. If -o is given twice,
            // the last one counts.
            out = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + base::quoted(a));
        } else {
            folders.push_back(a);
        }
    }
    std::vector<std::string> names;
    for (const registry::Gauge* g : gauges()) names.push_back(std::string(g->module) + ".gau");
    // This check waits until all words are read, so options may stand before or after the folder.
    if (folders.size() != 1) throw UsageError("gaugepack takes one folder, which holds " + listed(names));
    // The inputs and the output are all made known to the set before the first file is read, so a
    // clash between them can end the run while nothing has been written.
    cli::FileSet set;
    for (const std::string& n : names) set.input(folders[0] + "/" + n, "gauge file");
    set.output(out, "archive");
    // The empty entry with the trailing slash is the folder itself, and it is counted in the line
    // printed at the end: two gauges make five entries.
    std::vector<zipw::Entry> entries = {{"Gauges/", ""}};
    for (const std::string& n : names) entries.push_back({"Gauges/" + n, read_file(folders[0] + "/" + n)});
    entries.push_back({"panel_cfg_excerpt.txt", windows_lines(panel_excerpt())});
    entries.push_back({"Install.txt", windows_lines(install_text())});
    std::string zip = zipw::zip_archive(entries, kEntryTime);
    image::write_file(out, zip);
    printf("%s: %zu bytes, %zu entries\n", out.c_str(), zip.size(), entries.size());
    return 0;
}

}  // namespace

// run() reports mistakes and failures by throwing, so all of its work has to happen inside
// run_tool, which makes the exit status of them.
int main(int argc, char** argv) {
    return cli::run_tool("gaugepack", [&] { return run(argc, argv); });
}
