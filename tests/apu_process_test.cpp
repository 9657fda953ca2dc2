// The APU link across two processes: this test is the panel host running Tolmar_EWD, and
// apu_publisher, started as a child process, stands in for the gauge that writes the APU
// state word into the shared block "VexoAPU". The APU memo must follow the word (1 APU
// STARTING, 2 APU AVAIL, anything else nothing) whichever side creates the block, and the
// word must survive the gauge's kill and initialize while the publisher keeps the block.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>

#include "platform/linux_control.h"
#include "platform/shared_word.h"
#include "host/native_module.h"
#include "host/panel_host.h"
#include "emu/emulated_module.h"

extern char** environ;

namespace {

constexpr int kApuIcon = 21;  // chain position of apu_icon
constexpr int kNone = -1, kStarting = 0, kAvail = 1;

// The publisher as a child process, driven line by line.
class Publisher {
public:
    explicit Publisher(const std::string& ns) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string exe = APU_PUBLISHER;
        const char* argv[] = {exe.c_str(), "--namespace", ns.c_str(), nullptr};
        int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start " + exe);
        first_ = line();
    }
    ~Publisher() {
        if (to_ >= 0) close(to_);
        if (pid_ > 0) {
            int st;
            for (int i = 0; i < 100 && waitpid(pid_, &st, WNOHANG) == 0; ++i) usleep(20000);
            if (waitpid(pid_, &st, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
            }
        }
        if (from_ >= 0) close(from_);
    }
    const std::string& greeting() const { return first_; }
    // Sends one command and returns the publisher's answer.
    std::string send(const std::string& cmd) {
        std::string l = cmd + "\n";
        if (write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "(write failed)";
        return line();
    }
    // Kills the publisher without warning, as a crash or `kill -9` would.
    void kill_now() {
        ::kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
    }
    // Ends the publisher and returns its exit status.
    int quit() {
        send("quit");
        close(to_);
        to_ = -1;
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

private:
    std::string line() {
        std::string s;
        char c;
        while (true) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return s + "(no answer)";
            if (read(from_, &c, 1) != 1) return s + "(closed)";
            if (c == '\n') return s;
            s += c;
        }
    }
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string first_;
};

enum class Backend { Native, Emulated };
void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::Native ? "native" : "emulated .gau"); }

class ApuAcrossProcesses : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ns_ = "test.apu." + std::to_string(getpid());
        ASSERT_TRUE(platform_set_namespace(ns_.c_str()));
        platform_remove_block("VexoAPU");
        handles_ = platform_open_handles();
        views_ = platform_open_views();
    }
    void TearDown() override {
        host_.reset();
        platform_remove_block("VexoAPU");
    }
    void make_host() {
        if (GetParam() == Backend::Native) {
            host_ = std::make_unique<host::PanelHost>(host::load_native_module(EWD_MODULE), vars_);
        } else {
            host_ = std::make_unique<host::PanelHost>(emu::load_emulated_module(EWD_GAU), vars_);
        }
        host_->load();
        host_->start();
    }
    int memo() {
        host_->step();
        return host_->snapshot().at(kApuIcon).picture;
    }
    // This process holds exactly the gauge's link: one handle and one view, or none.
    void expect_link(bool held, const std::string& when) {
        EXPECT_EQ(platform_open_handles() - handles_, held ? 1 : 0) << when;
        EXPECT_EQ(platform_open_views() - views_, held ? 1 : 0) << when;
    }
    // kill and initialize, `cycles` times, while the publisher keeps the block: the memo
    // keeps showing `expected` and no handle or view is left from an earlier cycle.
    void cycle(int cycles, int expected) {
        for (int i = 0; i < cycles; ++i) {
            host_->stop();
            expect_link(false, "after kill " + std::to_string(i));
            host_->call(host::Routine::Initialize);
            expect_link(true, "after initialize " + std::to_string(i));
            ASSERT_EQ(memo(), expected) << "cycle " << i;
        }
    }

    std::string ns_;
    int handles_ = 0, views_ = 0;
    host::VariableTable vars_;
    std::unique_ptr<host::PanelHost> host_;
};

TEST_P(ApuAcrossProcesses, PublisherCreatesTheBlockFirst) {
    Publisher pub(ns_);
    ASSERT_EQ(pub.greeting(), "ready 0") << "a new block is zero-filled";
    ASSERT_EQ(pub.send("1"), "word 1");
    make_host();
    if (IsSkipped()) return;
    EXPECT_EQ(memo(), kStarting) << "the word written before initialize is read at the first update";
    ASSERT_EQ(pub.send("2"), "word 2");
    EXPECT_EQ(memo(), kAvail);
    ASSERT_EQ(pub.send("0"), "word 0");
    EXPECT_EQ(memo(), kNone);
    ASSERT_EQ(pub.send("3"), "word 3");
    EXPECT_EQ(memo(), kNone);
    ASSERT_EQ(pub.send("-1"), "word 4294967295");
    EXPECT_EQ(memo(), kNone);
    ASSERT_EQ(pub.send("2"), "word 2");
    cycle(50, kAvail);
    EXPECT_EQ(pub.send("read"), "word 2") << "the gauge never writes the word";
    ASSERT_EQ(pub.send("1"), "word 1");
    EXPECT_EQ(memo(), kStarting) << "the link made by the last initialize follows the word";
    EXPECT_EQ(pub.quit(), 0);
}

TEST_P(ApuAcrossProcesses, GaugeCreatesTheBlockFirst) {
    make_host();
    if (IsSkipped()) return;
    EXPECT_EQ(memo(), kNone) << "a block this gauge created reads 0";
    Publisher pub(ns_);
    ASSERT_EQ(pub.greeting(), "ready 0") << "the publisher opened the gauge's block";
    ASSERT_EQ(pub.send("1"), "word 1");
    EXPECT_EQ(memo(), kStarting);
    ASSERT_EQ(pub.send("2"), "word 2");
    EXPECT_EQ(memo(), kAvail);
    cycle(50, kAvail);
    ASSERT_EQ(pub.send("0"), "word 0");
    EXPECT_EQ(memo(), kNone);
    // A scripted sequence with a pause, as the publisher would run on its own.
    ASSERT_EQ(pub.send("1"), "word 1");
    EXPECT_EQ(memo(), kStarting);
    ASSERT_EQ(pub.send("wait 50"), "waited 50");
    ASSERT_EQ(pub.send("2"), "word 2");
    EXPECT_EQ(memo(), kAvail);
    EXPECT_EQ(pub.quit(), 0);
    EXPECT_EQ(memo(), kAvail) << "the gauge's own view keeps the block after the publisher left";
}

INSTANTIATE_TEST_SUITE_P(Backends, ApuAcrossProcesses, ::testing::Values(Backend::Native, Backend::Emulated),
                         [](const ::testing::TestParamInfo<Backend>& i) {
                             return i.param == Backend::Native ? std::string("Native") : std::string("Emulated");
                         });

TEST(ApuPublisher, BadCommandsGetAClearErrorAndLoseNothing) {
    std::string ns = "test.apupub." + std::to_string(getpid());
    ASSERT_TRUE(platform_set_namespace(ns.c_str()));
    platform_remove_block("VexoAPU");
    {
        SharedWord keeper("VexoAPU");  // a second holder, so the block outlives the publisher's close
        ASSERT_TRUE(keeper.is_open());
        Publisher pub(ns);
        ASSERT_EQ(pub.greeting(), "ready 0");
        ASSERT_EQ(pub.send("2"), "word 2");
        for (const char* bad : {"two", "4294967296", "-2147483649", "wait", "wait -5", "1x"})
            EXPECT_EQ(pub.send(bad), "error: unknown command") << bad;
        EXPECT_EQ(pub.send("read"), "word 2") << "the word is kept through bad commands";
        EXPECT_EQ(pub.send("close"), "closed");
        EXPECT_EQ(pub.send("1"), "error: the block is closed");
        EXPECT_EQ(pub.send("open"), "word 2") << "reopened, the block still holds its word";
        EXPECT_EQ(pub.send("0x1"), "word 1");
        EXPECT_EQ(pub.quit(), 0);
        EXPECT_EQ(keeper.get(), 1u);
    }
    EXPECT_FALSE(platform_block_exists("VexoAPU")) << "the last holder took the block with it";
}

// Named blocks live as Windows keeps them: while some process holds one, and not a moment
// longer, also when the last holder is killed.
class BlockLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        ns_ = "test.lifetime." + std::to_string(getpid());
        ASSERT_TRUE(platform_set_namespace(ns_.c_str()));
        platform_remove_block("VexoAPU");
    }
    std::string ns_;
};

TEST_F(BlockLifetime, LastHolderLeavingTakesTheBlockAlong) {
    {
        Publisher pub(ns_);
        ASSERT_EQ(pub.greeting(), "ready 0");
        ASSERT_EQ(pub.send("2"), "word 2");
        EXPECT_TRUE(platform_block_exists("VexoAPU"));
        EXPECT_EQ(pub.quit(), 0);
    }
    EXPECT_FALSE(platform_block_exists("VexoAPU"));
    SharedWord later("VexoAPU");
    ASSERT_TRUE(later.is_open());
    EXPECT_EQ(later.get(), 0u) << "a later holder starts from a new block, not the old word";
}

TEST_F(BlockLifetime, KilledHolderLeavesNothing) {
    {
        Publisher pub(ns_);
        ASSERT_EQ(pub.greeting(), "ready 0");
        ASSERT_EQ(pub.send("2"), "word 2");
        pub.kill_now();
    }
    // The killed holder could not remove the block itself; the next process that makes a
    // block (here one of another name) removes it, seeing that no one holds it.
    {
        SharedWord other("SomeOtherBlock");
        ASSERT_TRUE(other.is_open());
        EXPECT_FALSE(platform_block_exists("VexoAPU")) << "the killed holder's block was left behind";
    }
    {
        Publisher pub(ns_);
        EXPECT_EQ(pub.greeting(), "ready 0") << "the word of the killed holder is gone";
        ASSERT_EQ(pub.send("2"), "word 2");
        pub.kill_now();
    }
    SharedWord same("VexoAPU");  // the same name: started over, zero-filled
    ASSERT_TRUE(same.is_open());
    EXPECT_EQ(same.get(), 0u);
    same.close();
    EXPECT_FALSE(platform_block_exists("VexoAPU"));
    EXPECT_FALSE(platform_block_exists("SomeOtherBlock"));
}

// A plain run after a run that published the APU word shows no APU memo: the first run's
// block went with it.
TEST_F(BlockLifetime, ToolRunsLeaveNoBlockBehind) {
    std::string env = "GAUGE_SHM_NAMESPACE=" + ns_;
    std::string base = env + " " + GAURUN + " " + EWD_GAU;
    std::string with = base + " -b VexoAPU=2 | grep '^ 21 '", plain = base + " | grep '^ 21 '";
    auto run = [](const std::string& cmd) {
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return out;
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
        return out;
    };
    EXPECT_NE(run(with).find("picture 1"), std::string::npos) << "APU AVAIL while published";
    EXPECT_NE(run(plain).find("no picture"), std::string::npos) << "no memo in a later plain run";
    EXPECT_FALSE(platform_block_exists("VexoAPU"));
}

}  // namespace
