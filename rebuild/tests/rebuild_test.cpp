// Rebuilding on a saved change, its parts: the compiler's errors read from a build's output, a
// program run within its bounds, the source watch. webbench/tests/live_reload_test.cpp runs the
// whole, gaugeview serve --watch.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "rebuild/rebuild.h"

namespace fs = std::filesystem;

namespace {

// OUT_DIR is a macro the build has to define; the watch tests make their folders below it.
const std::string kOut = OUT_DIR;

// ---- the compiler's first errors -----------------------------------------------------------

struct ErrorCase {
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters and digits.
    const char* name;
    std::string output;
    std::vector<rebuild::BuildError> expected;
};

// Each output is read with "/src" as the source tree, "/build" as the build tree and a limit of
// five, so the expected paths are relative only for files below "/src".
const ErrorCase kErrorCases[] = {
    {"GccErrorWithColumn",
     "[1/3] Building CXX object vsi/CMakeFiles/Brenik_VSI.dir/layout.cpp.o\n"
     "FAILED: vsi/CMakeFiles/Brenik_VSI.dir/layout.cpp.o\n"
     "/usr/bin/c++ -fPIC -O2 -c /src/vsi/layout.cpp\n"
     "/src/vsi/layout.cpp: In function 'int f()':\n"
     "/src/vsi/layout.cpp:27:38: error: expected ';' before 'constexpr'\n"
     "   27 | constexpr uint32_t kGreen = 0x00FF00\n"
     "      |                                      ^\n"
     "ninja: build stopped: subcommand failed.\n",
     {{"vsi/layout.cpp", 27, 38, "error: expected ';' before 'constexpr'"}}},
    {"FatalErrorThroughAnInclude",
     "In file included from /src/ewd/flaps.cpp:4:\n"
     "/src/ewd/../contract/gauge.h:12:10: fatal error: nothing.h: No such file or directory\n"
     "compilation terminated.\n",
     {{"contract/gauge.h", 12, 10, "fatal error: nothing.h: No such file or directory"}}},
    {"WarningsNotesAndTheLinkerSummarySkipped",
     "/src/vsi/readouts.cpp:9:5: warning: unused variable 'x' [-Wunused-variable]\n"
     "/src/vsi/readouts.cpp:9:5: note: declared here\n"
     "collect2: error: ld returned 1 exit status\n",
     {}},
    {"LinkerUndefinedReference",
     "/usr/bin/ld: vsi/CMakeFiles/Brenik_VSI.dir/readouts.cpp.o: in function `green':\n"
     "/src/vsi/readouts.cpp:(.text+0x1c): undefined reference to `textfmt::gone(double)'\n"
     "collect2: error: ld returned 1 exit status\n",
     {{"vsi/readouts.cpp", 0, 0, "error: undefined reference to `textfmt::gone(double)'"}}},
    {"ResourceCompilerLineOnly",
     "/src/vsi/resources.rc:4: error: bitmap file not found\n",
     {{"vsi/resources.rc", 4, 0, "error: bitmap file not found"}}},
    {"OutsideTheSourcesKeepsItsPath",
     "/usr/include/c++/12/bits/stl_vector.h:5:1: error: 'x' does not name a type\n",
     {{"/usr/include/c++/12/bits/stl_vector.h", 5, 1, "error: 'x' does not name a type"}}},
    {"ASourceInTwoTargetsFailsOnce",
     "/src/vsi/layout.cpp:1:14: error: 'undeclared' was not declared in this scope\n"
     "/src/vsi/layout.cpp:1:14: error: 'undeclared' was not declared in this scope\n",
     {{"vsi/layout.cpp", 1, 14, "error: 'undeclared' was not declared in this scope"}}},
    {"ColouredByTheCompiler",
     "\x1b[01m\x1b[K/src/vsi/readouts.cpp:3:7:\x1b[m\x1b[K \x1b[01;31m\x1b[Kerror: \x1b[m\x1b[Kunknown type\n",
     {{"vsi/readouts.cpp", 3, 7, "error: unknown type"}}},
    {"RelativeToTheBuildTree",
     "../src/vsi/layout.cpp:1:14: error: 'undeclared' was not declared in this scope\n"
     "other/b.cpp:2:3: error: two\n",
     {{"vsi/layout.cpp", 1, 14, "error: 'undeclared' was not declared in this scope"},
      {"/build/other/b.cpp", 2, 3, "error: two"}}},
    {"AtMostFive",
     "/src/a.cpp:1:1: error: one\n/src/a.cpp:2:1: error: two\n/src/a.cpp:3:1: error: three\n"
     "/src/a.cpp:4:1: error: four\n/src/a.cpp:5:1: error: five\n/src/a.cpp:6:1: error: six\n",
     {{"a.cpp", 1, 1, "error: one"}, {"a.cpp", 2, 1, "error: two"}, {"a.cpp", 3, 1, "error: three"},
      {"a.cpp", 4, 1, "error: four"}, {"a.cpp", 5, 1, "error: five"}}},
};

// GoogleTest finds this by its name and signature and prints the case's name for the parameter, in
// place of a dump of its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class FirstErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FirstErrors, AreReadFromTheBuildOutput) {
    std::vector<rebuild::BuildError> got = rebuild::first_errors(GetParam().output, "/src", "/build", 5);
    // Fatal on purpose: the loop below indexes `expected` by the size of `got`, and would read
    // past its end if the two differed.
    ASSERT_EQ(got.size(), GetParam().expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const rebuild::BuildError& e = GetParam().expected[i];
        EXPECT_EQ(got[i].file, e.file) << i;
        EXPECT_EQ(got[i].line, e.line) << i;
        EXPECT_EQ(got[i].column, e.column) << i;
        EXPECT_EQ(got[i].message, e.message) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FirstErrors, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

// ---- a program within its bounds ---------------------------------------------------------------

const rebuild::Bounds kShort = {std::chrono::seconds(20), 4096};

// The shell runs the two echoes one after the other, so with both streams going to one place the
// order of the lines is fixed too.
TEST(RunBounded, StatusAndBothStreams) {
    rebuild::RunResult r = rebuild::run_bounded({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, kShort);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "out\nerr\n");
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.output_cut);
}

// The program writes 3,000,000 bytes against a bound of 1000. Output past the bound must still be
// drained: if reading stopped there, the writer would block on a full pipe or die of a closed one,
// and exit status 4 would never be seen.
TEST(RunBounded, OutputKeptToItsBoundWithoutStoppingTheProgram) {
    rebuild::RunResult r = rebuild::run_bounded({"/bin/sh", "-c", "head -c 3000000 /dev/zero; echo end >&2; exit 4"},
                                                  {std::chrono::seconds(20), 1000});
    EXPECT_EQ(r.status, 4) << "the program ran to its end";
    // The kept bytes are zeros from /dev/zero; size() counts them, where a C string would look
    // empty.
    EXPECT_EQ(r.output.size(), 1000u);
    EXPECT_TRUE(r.output_cut);
}

// The time limit ends the program and what it started (ninja's compilers), and a cancel does
// within a moment.
TEST(RunBounded, TimeLimitAndCancelEndTheWholeGroup) {
    // Reads the state letter from /proc/PID/stat, "PID (name) S ...". The name may hold spaces and
    // brackets itself, so the last ')' is the one to count from, and the state stands two
    // characters after it. A zombie counts as ended, and so does a process whose file is gone,
    // since the text is then empty.
    auto alive = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        size_t paren = text.rfind(')');
        return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
    };
    // The shell starts a sleep in the background, prints its process number and waits for it.
    // Killing the shell alone would leave that sleep running for a minute, which is what the check
    // on `child` would catch.
    rebuild::RunResult r = rebuild::run_bounded({"/bin/sh", "-c", "sleep 60 & echo $!; wait"},
                                                  {std::chrono::milliseconds(700), 4096});
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -1);
    // Far above the limit of 700 ms to allow for a slow machine, and far below the 60 seconds the
    // sleep would take.
    EXPECT_LT(r.seconds, 5);
    pid_t child = atoi(r.output.c_str());
    ASSERT_GT(child, 0) << r.output;
    // A killed process may take a moment to disappear, so this looks up to 100 times, 20 ms apart:
    // two seconds at most.
    for (int i = 0; i < 100 && alive(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive(child)) << "the program's own child outlived it";

    // The second run has a limit of 20 seconds and is cancelled after 300 ms, so only the cancel
    // can end it early, and the result must say cancelled and not timed out.
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    r = rebuild::run_bounded({"/bin/sleep", "60"}, kShort, &cancel);
    // Joined before the checks: the thread holds a reference to `cancel`, and a std::thread
    // destroyed while joinable ends the whole test program.
    canceller.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(r.seconds, 2);
}

// The build starts clean: no input, none of the server's descriptors (its sockets), no signal
// blocked (the server blocks Ctrl-C in its threads), the default action for SIGPIPE.
TEST(RunBounded, StartsCleanOfTheServersState) {
    int held = open("/dev/null", O_RDONLY);  // no O_CLOEXEC: only the spawn keeps it out
    ASSERT_GE(held, 0);
    // A number high enough to stand out in the listing of the child's descriptors. The copy made
    // by dup2 is never close-on-exec, so an exec alone would pass it on.
    ASSERT_GE(dup2(held, 57), 0);
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // A blocked signal stays blocked across fork and exec, and so does an ignored one, so the
    // child would inherit both of these settings unless the spawn resets them.
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    signal(SIGPIPE, SIG_IGN);
    // The signal state is read by grep put in the shell's place: dash blocks every signal
    // while it waits for a command, so /proc/$$/status read from a child shows them blocked.
    rebuild::RunResult r = rebuild::run_bounded(
        {"/bin/sh", "-c", "cat; ls /proc/$$/fd | tr '\\n' ' '; echo; exec grep -E 'SigBlk|SigIgn' /proc/self/status"}, kShort);
    // This process is put back in order before the checks, because the ASSERT_NE below leaves the
    // test at once when it fails and later tests would run with the changed signals.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    signal(SIGPIPE, SIG_DFL);
    close(57);
    close(held);
    EXPECT_EQ(r.status, 0) << r.output;
    // With /dev/null as input, `cat` ends at once and prints nothing, so the first line is the
    // list of the shell's descriptors, turned from one per line into "0 1 2 ...".
    std::string fds = r.output.substr(0, r.output.find('\n'));
    EXPECT_EQ(fds.find("57"), std::string::npos) << r.output;
    EXPECT_EQ(fds.rfind("0 1 2 ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("SigBlk:\t0000000000000000"), std::string::npos) << r.output;
    // SIGPIPE is signal 13: bit 12 of the ignored set.
    size_t ign = r.output.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos) << r.output;
    // Eight characters, "SigIgn:" and a tab, stand before the 16 hex digits of the mask.
    EXPECT_EQ(std::stoull(r.output.substr(ign + 8, 16), nullptr, 16) & (1ull << 12), 0u) << r.output;
}

// One variable for each way in: LIVE_TEST_KEPT is only inherited, LC_ALL is inherited as
// en_US.UTF-8 and replaced by C, and LIVE_TEST_NEW comes only from the list.
TEST(RunBounded, EnvironmentGivenOverTheInherited) {
    setenv("LIVE_TEST_KEPT", "kept", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    rebuild::RunResult r = rebuild::run_bounded({"/bin/sh", "-c", "echo $LIVE_TEST_KEPT $LC_ALL $LIVE_TEST_NEW"}, kShort,
                                                  nullptr, {"LC_ALL=C", "LIVE_TEST_NEW=new"});
    unsetenv("LC_ALL");
    EXPECT_EQ(r.output, "kept C new\n");
}

// A failed start is reported in the result and not thrown: the status stays -1, and the text names
// the program and the system's reason.
TEST(RunBounded, AProgramThatIsNotThere) {
    rebuild::RunResult r = rebuild::run_bounded({"/no/such/cmake", "--build"}, kShort);
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.failure.find("cannot start /no/such/cmake: No such file or directory"), std::string::npos) << r.failure;
}

// ---- the source watch ------------------------------------------------------------------------

void write_text(const fs::path& p, const std::string& text) {
    // The stream closes the file as the function returns, so the change is complete, written and
    // closed, before the next step of a case runs.
    std::ofstream out(p, std::ios::binary);
    out << text;
}

struct WatchCase {
    const char* name;
    // Runs once the watch is open, on folders where b already holds units.h and resources.rc and a
    // holds only the subfolder sub.
    std::function<void(const fs::path& a, const fs::path& b)> act;
    std::set<size_t> expected;  // folders reported: 0 for a, 1 for b
};

// A case counts by the names involved: a removal or a move away is reported for the name the file
// had, a move in for the name it gets. A case with an empty set expects silence.
const WatchCase kWatchCases[] = {
    {"SourceWrittenInPlace", [](const fs::path& a, const fs::path&) { write_text(a / "flaps.cpp", "int x;\n"); }, {0}},
    {"EditorSavesByRename",
     [](const fs::path& a, const fs::path&) {
         write_text(a / ".layout.cpp.swp", "swap");
         write_text(a / "layout.cpp~", "backup");
         write_text(a / "4913", "");
         write_text(a / "layout.cpp.new", "int y;\n");
         // The only step here that touches a source name: "layout.cpp.new" does not end in .cpp,
         // so the folder is reported for the file moved in as layout.cpp.
         fs::rename(a / "layout.cpp.new", a / "layout.cpp");
     },
     {0}},
    {"NoSourceFiles",
     [](const fs::path& a, const fs::path& b) {
         write_text(a / "notes.txt", "x");
         // Ends in .cpp yet must not count, because of the dot at its start.
         write_text(b / ".hidden.cpp", "x");
         write_text(b / "picture.bmp", "x");
     },
     {}},
    {"HeaderRemovedAndCMakeListsWritten",
     [](const fs::path& a, const fs::path& b) {
         fs::remove(b / "units.h");
         write_text(a / "CMakeLists.txt", "# x\n");
     },
     {0, 1}},
    {"ResourceMovedAway", [](const fs::path&, const fs::path& b) { fs::rename(b / "resources.rc", b / "old.txt"); }, {1}},
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class Watch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Watch, ReportsTheFoldersWhereASourceChanged) {
    fs::path root = fs::path(kOut) / ("watch-" + std::string(GetParam().name));
    // Clears what a run that was broken off may have left, so each case starts from the same
    // files.
    fs::remove_all(root);
    fs::create_directories(root / "a" / "sub");
    fs::create_directories(root / "b");
    write_text(root / "b" / "units.h", "#pragma once\n");
    write_text(root / "b" / "resources.rc", "\n");
    // Opened after the files above were written, so that making them is not reported. The order of
    // the folders fixes their indexes: 0 for a, 1 for b.
    rebuild::SourceWatch w({(root / "a").string(), (root / "b").string()});
    write_text(root / "a" / "sub" / "deeper.cpp", "int z;\n");  // subfolders are watched on their own
    GetParam().act(root / "a", root / "b");
    // The kernel queues the events as the calls return: half a second holds every one.
    std::set<size_t> got;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Runs the full half second even after a folder was reported, so that one too many is caught
    // as well as one missing. Changes may be spread over several waits; the set merges them.
    while (std::chrono::steady_clock::now() < until)
        for (size_t f : w.wait(std::chrono::milliseconds(50))) got.insert(f);
    EXPECT_EQ(got, GetParam().expected);
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Table, Watch, ::testing::ValuesIn(kWatchCases),
                         [](const ::testing::TestParamInfo<WatchCase>& i) { return std::string(i.param.name); });

// A wait that merely timed out would return an empty list too, so the time taken is what tells
// them apart: woken after about 100 ms, against a timeout of 20 seconds.
TEST(WatchWake, EndsAWaitAtOnce) {
    fs::path root = fs::path(kOut) / "watch-wake";
    fs::create_directories(root);
    rebuild::SourceWatch w({root.string()});
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        w.wake();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(w.wait(std::chrono::seconds(20)).empty());
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(WatchFolders, AFolderThatIsNotThereIsRefusedWithItsName) {
    try {
        rebuild::SourceWatch w({kOut + "/no-such-folder"});
        // Reached only when the constructor did not throw; without it the test would pass with
        // nothing checked.
        ADD_FAILURE() << "watched a folder that is not there";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot watch " + kOut + "/no-such-folder: No such file or directory"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
