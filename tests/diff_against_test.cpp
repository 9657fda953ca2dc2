// scripts/diff-against.sh as a user runs it, in a small git repository of its own whose
// "gauges" are a version file and whose "gaugeview" is a stand-in that says where it runs,
// what it was given and which version each side holds, and exits 0 when the two are the
// same and 1 when not, as gaugeview diff does. One row a use: the working tree against HEAD
// or an older commit, a commit's tree built once and reused, the user's own arguments and
// folder kept, and the commits that are not there, that do not build or whose names hold
// shell syntax (exit 2, nothing run).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace {

namespace fs = std::filesystem;
using tooltest::run_tool;
using tooltest::scratch;
using tooltest::slurp;
using tooltest::ToolRun;

// The project of the repository: configuring it makes tools/gaugeview (the stand-in, told
// where the working tree's version file is); building it copies the version file to
// gauges/ and adds a line to ../builds.log, so each build of a commit's tree is counted in
// build/against/<commit>/builds.log.
const char kProject[] = R"cmake(cmake_minimum_required(VERSION 3.16)
project(stand_in NONE)
configure_file(gaugeview.sh ${CMAKE_BINARY_DIR}/tools/gaugeview @ONLY)
add_custom_target(gauge_modules ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gauges
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/version.txt ${CMAKE_BINARY_DIR}/gauges/version.txt
  COMMAND sh -c "echo built >> ../builds.log"
  VERBATIM)
add_custom_target(gauge_artwork)
add_custom_target(gaugeview)
)cmake";

const char kStandIn[] = R"sh(#!/bin/sh
echo "cwd $(pwd)"
for a in "$@"; do echo "arg $a"; done
echo "before holds $(cat "$3/version.txt")"
echo "after holds $(cat "@CMAKE_SOURCE_DIR@/version.txt")"
cmp -s "$3/version.txt" "@CMAKE_SOURCE_DIR@/version.txt"
)sh";

struct Repo {
    fs::path dir;

    ToolRun git(const std::vector<std::string>& args) const {
        std::vector<std::string> a = {"-C", dir.string(), "-c", "user.name=test", "-c", "user.email=test@example.org",
                                      "-c", "commit.gpgsign=false"};
        a.insert(a.end(), args.begin(), args.end());
        return run_tool("git", a);
    }
    void write(const std::string& file, const std::string& text) const {
        fs::create_directories((dir / file).parent_path());
        std::ofstream(dir / file) << text;
    }
    // The version file set to `version` and committed.
    void commit(const std::string& version) const {
        write("version.txt", version + "\n");
        ASSERT_EQ(git({"add", "-A"}).code, 0);
        ToolRun r = git({"commit", "-q", "-m", version});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }
    // How many times commit `rev`'s tree has been built.
    int builds(const std::string& rev) const {
        std::string hash = git({"rev-parse", rev}).out.substr(0, 12);
        std::string log = slurp(dir / "build/against" / hash / "builds.log");
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
};

// A repository with the script and the project, no commit yet.
Repo new_repo(const std::string& name) {
    Repo r{scratch() / "diff_against" / name};
    fs::remove_all(r.dir);
    fs::create_directories(r.dir / "scripts");
    fs::copy_file(DIFF_AGAINST, r.dir / "scripts/diff-against.sh");
    r.write("CMakeLists.txt", kProject);
    r.write("gaugeview.sh", kStandIn);
    fs::permissions(r.dir / "gaugeview.sh", fs::perms::owner_exec, fs::perm_options::add);
    r.write(".gitignore", "/build/\n");
    EXPECT_EQ(r.git({"init", "-q"}).code, 0);
    return r;
}

// The working tree's own build, as ./run leaves it.
void configure_working_tree(const Repo& r) {
    ToolRun c = run_tool("cmake", {"-S", r.dir.string(), "-B", (r.dir / "build/release").string(), "-G", "Ninja"});
    ASSERT_EQ(c.code, 0) << c.out << c.err;
}

// One commit, and the script asked for `name`.
std::function<std::vector<std::string>(const Repo&)> one_commit_asking_for(std::string name) {
    return [name](const Repo& r) {
        r.commit("one");
        return std::vector<std::string>{name};
    };
}

struct Use {
    const char* name;
    // Makes the repository's commits and working tree; gives the script's arguments.
    std::function<std::vector<std::string>(const Repo&)> prepare;
    const char* folder;               // where the script is started, inside the repository
    int runs;                         // how many times, each giving the same
    int code;
    std::vector<std::string> says;    // lines of either stream, each in order
    const char* built_rev;            // the commit whose tree is counted, or "" when none is built
    int builds;                       // how many times it is built over all the runs
    const char* absent;               // a file no run may make, or ""
};

const Use kUses[] = {
    {"UncommittedChangeAgainstHead",
     [](const Repo& r) {
         r.commit("one");
         r.write("version.txt", "two\n");
         return std::vector<std::string>{};
     },
     "", 1, 1, {"arg diff", "arg --before", "before holds one", "after holds two"}, "HEAD", 1, ""},
    {"NothingChangedReusesTheTree",
     [](const Repo& r) {
         r.commit("one");
         return std::vector<std::string>{};
     },
     "", 3, 0, {"before holds one", "after holds one"}, "HEAD", 1, ""},
    // Arguments after the commit go to gaugeview as they were given, in the folder the
    // script was started in, where the scenario lies.
    {"OlderCommitWithTheUsersArguments",
     [](const Repo& r) {
         r.commit("zero");
         r.commit("one");
         r.write("sub/my.csv", "time,vs_fpm\n0,0\n");
         return std::vector<std::string>{"HEAD~1", "my.csv", "-o", "a 'b' $c.png", "--json"};
     },
     "sub", 1, 1, {"arg my.csv", "arg -o", "arg a 'b' $c.png", "arg --json", "before holds zero", "after holds one"},
     "HEAD~1", 1, ""},
    // A first argument that is a file in the user's folder is a scenario: against HEAD.
    {"ScenarioFirstIsAgainstHead",
     [](const Repo& r) {
         r.commit("zero");
         r.commit("one");
         r.write("sub/HEAD~1", "time,vs_fpm\n0,0\n");
         return std::vector<std::string>{"HEAD~1"};
     },
     "sub", 1, 0, {"arg HEAD~1", "before holds one"}, "HEAD", 1, ""},
    {"NoSuchCommit",
     one_commit_asking_for("nosuch"),
     "", 1, 2, {"diff-against: no commit nosuch in "}, "", 0, ""},
    {"NotACommitButATree",
     one_commit_asking_for("HEAD^{tree}"),
     "", 1, 2, {"diff-against: no commit HEAD^{tree} in "}, "", 0, ""},
    {"CommandSubstitutionInTheName",
     one_commit_asking_for("$(touch pwned)"),
     "", 1, 2, {"diff-against: no commit $(touch pwned) in "}, "", 0, "pwned"},
    {"BackquotesInTheName",
     one_commit_asking_for("`touch pwned`"),
     "", 1, 2, {"diff-against: no commit `touch pwned` in "}, "", 0, "pwned"},
    {"CommandListInTheName",
     one_commit_asking_for("HEAD; touch pwned"),
     "", 1, 2, {"diff-against: no commit HEAD; touch pwned in "}, "", 0, "pwned"},
    // A commit whose project fails to configure: trouble, and tried again on the next run.
    {"CommitThatDoesNotBuild",
     [](const Repo& r) {
         r.write("CMakeLists.txt", "message(FATAL_ERROR \"broken\")\n");
         r.commit("broken");
         r.write("CMakeLists.txt", kProject);
         r.commit("one");
         return std::vector<std::string>{"HEAD~1"};
     },
     "", 2, 2, {"diff-against: the gauges of ", " do not build; see "}, "HEAD~1", 0, ""},
};

void PrintTo(const Use& u, std::ostream* os) { *os << u.name; }

class DiffAgainst : public ::testing::TestWithParam<Use> {};

TEST_P(DiffAgainst, ComparesWithTheCommitsGauges) {
    const Use& u = GetParam();
    Repo r = new_repo(u.name);
    std::vector<std::string> args = u.prepare(r);
    configure_working_tree(r);
    fs::path cwd = *u.folder ? r.dir / u.folder : r.dir;
    for (int n = 0; n < u.runs; ++n) {
        ToolRun run = run_tool((r.dir / "scripts/diff-against.sh").string(), args, cwd);
        std::string said = run.out + run.err;
        EXPECT_EQ(run.code, u.code) << "run " << n << ":\n" << said;
        size_t at = 0;
        for (const std::string& s : u.says) {
            size_t found = said.find(s, at);
            EXPECT_NE(found, std::string::npos) << "run " << n << " lacks \"" << s << "\" in order:\n" << said;
            if (found != std::string::npos) at = found + s.size();
        }
        if (u.code != 2) {  // gaugeview ran in the user's folder
            EXPECT_NE(said.find("cwd " + cwd.string() + "\n"), std::string::npos) << said;
        }
    }
    if (*u.built_rev) {
        EXPECT_EQ(r.builds(u.built_rev), u.builds);
    } else {
        EXPECT_FALSE(fs::exists(r.dir / "build/against"));
    }
    if (*u.absent) {
        EXPECT_FALSE(fs::exists(cwd / u.absent));
        EXPECT_FALSE(fs::exists(r.dir / u.absent));
    }
}

INSTANTIATE_TEST_SUITE_P(Script, DiffAgainst, ::testing::ValuesIn(kUses),
                         [](const ::testing::TestParamInfo<Use>& i) { return std::string(i.param.name); });

}  // namespace
