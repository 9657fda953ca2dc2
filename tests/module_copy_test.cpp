// sim::load_module loads every native module from a private copy of its file, so that each
// load has static data of its own: a module rebuilt in place while its last build still runs
// (the bench's live rebuilds), two panels of one module (the bench's saved picture beside the
// live panel). The copies go with their modules, and those of a killed process with the next
// process that makes copies.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/panel.h"
#include "tests/tool_run.h"

namespace fs = std::filesystem;

namespace {

// The copies of this process's test go to a folder of its own.
fs::path use_private_tmp(const char* test) {
    fs::path root = tooltest::scratch() / test;
    fs::remove_all(root);
    fs::create_directories(root);
    setenv("TMPDIR", root.c_str(), 1);
    return root;
}

size_t files_in(const fs::path& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

TEST(ModuleCopies, EveryLoadHasStaticDataOfItsOwn) {
    fs::path root = use_private_tmp("own");
    fs::path module = root / "gauge.so";
    fs::copy_file(FIXTURE_MODULE, module);
    auto first = sim::load_module(module.string());
    // Rebuilt in place while the first build is loaded: another module at the same path.
    fs::copy_file(VSI_MODULE, root / "gauge.so.new");
    fs::rename(root / "gauge.so.new", module);
    auto second = sim::load_module(module.string()), third = sim::load_module(module.string());
    EXPECT_EQ(first->read_module().name, "Fixture");
    EXPECT_EQ(second->read_module().name, "Brenik_strip");
    EXPECT_NE(second->read_module().header, third->read_module().header) << "two loads share one gauge header";
    EXPECT_EQ(second->describe(), module.string());

    fs::path folder = sim::module_copy_folder();
    EXPECT_EQ(folder.parent_path(), root);
    EXPECT_EQ(files_in(folder), 3u);
    EXPECT_EQ((fs::status(folder).permissions() & fs::perms::all), fs::perms::owner_all);
    first.reset();
    EXPECT_EQ(files_in(folder), 2u);
    second.reset();
    third.reset();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(sim::module_copy_folder(), "");
}

struct Refusal {
    const char* name;
    std::function<std::string(const fs::path& root)> make;
    const char* says;
};

const Refusal kRefusals[] = {
    {"NoModule", [](const fs::path& r) { std::ofstream(r / "hello.so") << "hello"; return (r / "hello.so").string(); },
     "cannot load module: cannot load gauge module {path}: {path}: "},
    {"Device", [](const fs::path&) { return std::string("/dev/zero"); }, "{path}: not a module: it is no regular file"},
    {"Folder", [](const fs::path& r) { return r.string(); }, "{path}: not a module: it is no regular file"},
    {"Sparse65MiB",
     [](const fs::path& r) {
         fs::path p = r / "huge.so";
         std::ofstream(p).close();
         fs::resize_file(p, 65u << 20);
         return p.string();
     },
     "{path}: not a module: larger than 64 MiB"},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ModuleCopyRefusal : public ::testing::TestWithParam<Refusal> {};

// Messages name the file given, never its copy; what is no module is refused unread.
TEST_P(ModuleCopyRefusal, NamesTheFileGiven) {
    fs::path root = use_private_tmp(GetParam().name);
    fs::path work = root / "work";
    fs::create_directories(work);
    std::string path = GetParam().make(work);
    std::string says = GetParam().says;
    for (size_t at; (at = says.find("{path}")) != std::string::npos;) says.replace(at, 6, path);
    try {
        sim::load_module(path);
        ADD_FAILURE() << "loaded " << path;
    } catch (const sim::PanelError& e) {
        EXPECT_EQ(std::string(e.what()).find(says), 0u) << e.what();
        EXPECT_EQ(std::string(e.what()).find("gaugeview-modules-"), std::string::npos) << e.what();
    }
    EXPECT_EQ(sim::module_copy_folder(), "");
    for (const auto& e : fs::directory_iterator(root)) EXPECT_EQ(e.path(), work) << "left behind";
}

INSTANTIATE_TEST_SUITE_P(Table, ModuleCopyRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// A process killed with modules loaded leaves its folder; the next process to make copies
// removes it, but never the folder of a process that runs, however old.
TEST(ModuleCopies, AKilledProcessesFolderGoesWithTheNextCopies) {
    fs::path root = use_private_tmp("killed");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        auto m = sim::load_module(VSI_MODULE);
        std::string folder = sim::module_copy_folder() + "\n";
        if (write(fds[1], folder.data(), folder.size()) < 0) _exit(1);
        pause();
        _exit(0);
    }
    close(fds[1]);
    char buf[4096] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    ASSERT_GT(n, 1);
    fs::path theirs = std::string(buf, static_cast<size_t>(n) - 1);
    ASSERT_EQ(theirs.parent_path(), root);
    fs::last_write_time(theirs, fs::file_time_type::clock::now() - std::chrono::minutes(10));

    auto mine = sim::load_module(VSI_MODULE);
    EXPECT_TRUE(fs::exists(theirs)) << "removed the folder of a process that runs";
    mine.reset();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    mine = sim::load_module(VSI_MODULE);
    EXPECT_FALSE(fs::exists(theirs)) << "the killed process's folder is left";
    mine.reset();
    EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
