// Files from anywhere: a table of gauge files, each made from the real Tolmar_EWD.gau by
// changing a few bytes into one kind of damage an attacker or a broken tool would make,
// and paths that are no gauge file at all. Each is refused with a message that names what
// is wrong, and the tools exit with status 1 naming the file; none may crash (the native
// build runs under AddressSanitizer and UndefinedBehaviorSanitizer).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "emu/emulated_module.h"
#include "gau_bytes.h"
#include "host/panel_host.h"
#include "pe/pe_file.h"
#include "render/bitmaps.h"
#include "render/gau_bitmaps.h"

namespace {

using namespace gau_bytes;

// Names in the test's temporary folder of its own: ctest runs the cases of this table in
// parallel processes.
std::string temp(const std::string& name) {
    return ::testing::TempDir() + "untrusted." + std::to_string(getpid()) + "." + name;
}

struct FileCase {
    const char* name;
    std::function<void(Gau&)> damage;
    const char* message;  // what the refusal says
};

const FileCase kFiles[] = {
    {"ImageOfTwoBytes", [](Gau& g) { g.set(g.image_size_at(), 2); },
     "image size 0x2 does not cover the headers"},
    {"ImageSizeCutsTheLastSection",
     [](Gau& g) {
         size_t last = g.sections() + 40 * static_cast<size_t>(g.section_count() - 1);
         g.set(g.image_size_at(), g.get(last + 12));  // ends where the last section starts
     },
     "lies outside the image"},
    {"HeadersLargerThanTheFile", [](Gau& g) { g.set(g.headers_size_at(), 0xFFFFF000u); },
     "past the end of the file"},
    {"SectionCountBeyondTheLoader", [](Gau& g) { g.set16(g.pe() + 6, 0xFFFF); },
     "65535 sections, more than Windows loads (96)"},
    {"SectionPastTheEndOfTheFile", [](Gau& g) { g.set(g.sections() + 16, 0x7FFFFFF0u); },
     "past the end of the file"},
    {"EntryPointOutsideTheImage", [](Gau& g) { g.set(g.entry_at(), 0xFFFFFF00u); },
     "entry point at 0xffffff00 lies outside the image"},
    {"RelocationPastTheImage",
     [](Gau& g) {
         size_t table = g.at(g.get(g.dir_at(5)));
         g.set(table, g.get(g.image_size_at()) - 2);  // the first block's page
     },
     "relocation at"},
    {"ImportSlotPastTheImage",
     [](Gau& g) {
         size_t first = g.at(g.get(g.dir_at(1)));
         g.set(first + 16, g.get(g.image_size_at()) - 2);  // its address table
     },
     "lies outside the image"},
    {"ResourceTreeLoopsToItsRoot",
     [](Gau& g) { g.set(g.resource_root() + 16 + 4, 0x80000000u); },  // type entry -> root
     "is reached twice (a loop in the resource tree)"},
    {"ResourceEntryCountsAtTheMaximum",
     [](Gau& g) {
         g.set16(g.resource_root() + 12, 0xFFFF);
         g.set16(g.resource_root() + 14, 0xFFFF);
     },
     "more than 65536 resource entries"},
    {"ResourceDataPastTheImage",
     [](Gau& g) {
         // Follow type, identifier and language to the first leaf and make it enormous.
         size_t root = g.resource_root();
         uint32_t root_rva = g.get(g.dir_at(2));
         size_t id_dir = g.at(root_rva + (g.get(root + 20) & 0x7FFFFFFF));
         size_t lang_dir = g.at(root_rva + (g.get(id_dir + 20) & 0x7FFFFFFF));
         size_t leaf = g.at(root_rva + g.get(lang_dir + 20));
         g.set(leaf + 4, 0x7FFFFFFF);
     },
     "lies outside the image"},
    {"TruncatedInTheHeaders", [](Gau& g) { g.b.resize(g.sections() + 20); },
     "bytes past the end of the file"},
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class DamagedGaugeFile : public ::testing::TestWithParam<FileCase> {
protected:
    static std::string real() { return std::string(GAUGE_DIST_DIR) + "/Tolmar_EWD.gau"; }
    std::string make() {
        Gau g{slurp(real())};
        EXPECT_GT(g.b.size(), 4096u) << real() << " missing: build the cross tree";
        GetParam().damage(g);
        std::string path = temp(std::string("damaged_") + GetParam().name + ".gau");
        spill(path, g.b);
        return path;
    }
};

// The reader, the emulated loader and the bitmap reader all refuse the file with the
// message; the message names the file.
TEST_P(DamagedGaugeFile, IsRefusedWithWhatIsWrong) {
    std::string path = make();
    for (int reader = 0; reader < 3; ++reader) {
        try {
            if (reader == 0) pe::PeFile::load(path);
            if (reader == 1) emu::load_emulated_module(path);
            if (reader == 2) render::load_gau_bitmaps(path);
            ADD_FAILURE() << "reader " << reader << " accepted the file";
        } catch (const std::runtime_error& e) {
            std::string m = e.what();
            EXPECT_NE(m.find(GetParam().message), std::string::npos) << m;
            EXPECT_NE(m.find(path), std::string::npos) << m;
        }
    }
    unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedGaugeFile, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.name); });

// Runs a tool and returns its exit status (-1 when it did not exit normally) and its
// standard error.
int run_tool(const std::vector<std::string>& args, std::string& err) {
    std::string log = temp("tool_stderr.txt");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        alarm(60);  // a hang ends as a failure, not as a stuck test
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    std::vector<uint8_t> e = slurp(log);
    err.assign(e.begin(), e.end());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// gaurun and gaugeview inspect exit with status 1 and a message naming the file.
TEST_P(DamagedGaugeFile, ToolsExitWithStatusOne) {
    std::string path = make();
    std::string err;
    EXPECT_EQ(run_tool({GAURUN, path}, err), 1) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(run_tool({GAUGEVIEW, "inspect", path}, err), 1) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    unlink(path.c_str());
}

// Paths that are no file a gauge could be in: refused before anything is read, even the
// endless /dev/zero, a pipe nobody writes to and a 3 GB file of nothing.
struct PathCase {
    const char* name;
    std::function<std::string()> make;  // the path, made in the test's temporary folder
    const char* message;
};

const PathCase kPaths[] = {
    {"Device", [] { return std::string("/dev/zero"); }, "it is a device"},
    {"Folder", [] { return std::string(GAUGE_DIST_DIR); }, "cannot read the gauge file: Is a directory"},
    {"Pipe",
     [] {
         std::string p = temp("pipe.gau");
         unlink(p.c_str());
         mkfifo(p.c_str(), 0600);
         return p;
     },
     "it is a pipe"},
    {"SparseThreeGigabytes",
     [] {
         std::string p = temp("sparse.gau");
         int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         if (fd >= 0 && ftruncate(fd, 3000000000LL) != 0) ADD_FAILURE() << "cannot make " << p;
         close(fd);
         return p;
     },
     "larger than 64 MiB"},
    {"Missing", [] { return temp("no-such-file.gau"); }, "cannot read the gauge file: No such file or directory"},
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class NotAGaugeFile : public ::testing::TestWithParam<PathCase> {};

TEST_P(NotAGaugeFile, IsRefusedBeforeItIsRead) {
    std::string path = GetParam().make();
    try {
        pe::PeFile::load(path);
        ADD_FAILURE() << "accepted " << path;
    } catch (const pe::PeError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    std::string err;
    EXPECT_EQ(run_tool({GAURUN, path}, err), 1) << err;
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
    if (path.rfind(temp(""), 0) == 0) unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, NotAGaugeFile, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

// Code that Windows stops in a gauge stops gaurun too: exit status 1, the routine and the
// instruction named. A run that spends its budget ends the same way, and --budget raises it.
TEST(ToolRefuses, PrivilegedInstruction) {
    std::string err;
    std::string gau = std::string(WIN32_BUILD_DIR) + "/tests/Broken_READ_CR0.gau";
    EXPECT_EQ(run_tool({GAURUN, gau}, err), 1) << err;
    EXPECT_NE(err.find("callback read_cr0_callback of element 1 (needle): executed 'mov eax, cr0' at 0x"),
              std::string::npos) << err;
}

TEST(ToolRefuses, RunPastItsBudget) {
    std::string err;
    std::string gau = std::string(WIN32_BUILD_DIR) + "/tests/Fixture.gau";
    EXPECT_EQ(run_tool({GAURUN, gau, "-u", "100000", "--budget", "100000"}, err), 1) << err;
    EXPECT_NE(err.find("its whole budget of 100000 instructions (--budget raises it)"), std::string::npos) << err;
    EXPECT_EQ(run_tool({GAURUN, gau, "-u", "100", "--budget", "1000000"}, err), 0) << err;
    EXPECT_EQ(run_tool({GAURUN, gau, "--memory", "1"}, err), 1) << err;
    EXPECT_NE(err.find("run's budget of 1 MiB"), std::string::npos) << err;
}

// Bitmap folders: a copy of the real artwork of Tolmar_EWD with one picture damaged, or
// replaced by what is no bitmap file. BMP layout by hand: "BM", the pixel data offset at
// 10, the 40-byte header from 14 (width +4, height +8, bits +14, palette colours +32).
struct FolderCase {
    const char* name;
    std::function<void(const std::string& bmp)> damage;  // the path of 255.bmp, the background
    const char* message;
};

void patch32(const std::string& path, size_t at, uint32_t v) {
    std::vector<uint8_t> b = slurp(path);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    spill(path, b);
}

void replace_with(const std::string& path, const std::function<void()>& make) {
    unlink(path.c_str());
    make();
}

const FolderCase kFolders[] = {
    {"SparseThreeGigabytes",
     [](const std::string& p) {
         if (truncate(p.c_str(), 3000000000LL) != 0) ADD_FAILURE() << "cannot grow " << p;
     },
     "3000000000 bytes, more than a gauge bitmap may have (16 MiB)"},
    {"FolderOfThatName", [](const std::string& p) { replace_with(p, [&] { mkdir(p.c_str(), 0700); }); },
     "not a bitmap file: it is a folder"},
    {"PipeOfThatName", [](const std::string& p) { replace_with(p, [&] { mkfifo(p.c_str(), 0600); }); },
     "not a bitmap file: it is a pipe"},
    {"LinkToADevice",
     [](const std::string& p) { replace_with(p, [&] { EXPECT_EQ(symlink("/dev/zero", p.c_str()), 0); }); },
     "not a bitmap file: it is a device"},
    {"SidesOf4096", [](const std::string& p) { patch32(p, 18, 4096), patch32(p, 22, 4096); },
     "bitmap of 4096 x 4096 pixels, more than 4 Mpx"},
    {"LowestHeight", [](const std::string& p) { patch32(p, 22, 0x80000000u); },
     "each side must be 1 to 4096"},
    {"PixelsPastTheEnd", [](const std::string& p) { patch32(p, 10, 0xFFFFFF00u); }, "bitmap truncated"},
    {"PaletteOf1000Colours", [](const std::string& p) { patch32(p, 46, 1000); },
     "bitmap palette larger than 256 colours"},
    {"PaletteOfOneColour", [](const std::string& p) { patch32(p, 46, 1); }, "pixel outside the palette"},
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class DamagedBitmapFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DamagedBitmapFolder, IsRefusedNamingTheFile) {
    std::string art = std::string(ART_DIR) + "/Tolmar_EWD";
    std::string dir = temp(std::string("art_") + GetParam().name);
    ASSERT_EQ(system(("rm -rf " + dir + " && cp -r " + art + " " + dir).c_str()), 0);
    std::string bmp = dir + "/255.bmp";
    GetParam().damage(bmp);
    try {
        render::folder_bitmaps(dir);
        ADD_FAILURE() << "accepted";
    } catch (const image::ImageError& e) {
        EXPECT_NE(std::string(e.what()).find(bmp + ": "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
    std::string err;
    EXPECT_EQ(run_tool({GAUGEVIEW, "render", "--gauge", "ewd", "--ewd-art", dir, "-o", dir + ".png"}, err), 1) << err;
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(system(("rm -rf " + dir + " " + dir + ".png").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedBitmapFolder, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<FolderCase>& i) { return std::string(i.param.name); });

// An icon whose first picture is bitmap 2^31 - 1: the pictures beyond it are numbered in
// 64 bits, so the description counts on without overflowing: 2147483647 + 3 x 42.
TEST(HostileRecords, PictureNumbersNearTheTopOfTheIntegers) {
    Gau g{slurp(std::string(GAUGE_DIST_DIR) + "/Tolmar_EWD.gau")};
    ASSERT_GT(g.b.size(), 4096u);
    // The flap picture icon: type 4, picture 0 is bitmap 8192, 43 pictures (at +0x70).
    size_t found = 0;
    for (size_t o = 0; o + 0x74 <= g.b.size(); o += 4)
        if (g.get(o) == 4 && g.get(o + 4) == 8192 && g.get(o + 0x70) == 43) found = o;
    ASSERT_NE(found, 0u) << "flap picture icon record not found";
    g.set(found + 4, 0x7FFFFFFF);
    std::string path = temp("high_picture.gau");
    spill(path, g.b);
    std::string out = temp("inspect_out.txt");
    std::string cmd = std::string(GAUGEVIEW) + " inspect " + path + " >" + out + " 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0);
    std::vector<uint8_t> text = slurp(out);
    std::string s(text.begin(), text.end());
    EXPECT_NE(s.find("bitmaps 2147483647 to 2147483773 in steps of 3"), std::string::npos) << s;
    EXPECT_EQ(s.find("runtime error"), std::string::npos) << s;
    unlink(path.c_str());
    unlink(out.c_str());
}

}  // namespace
