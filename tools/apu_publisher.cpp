// apu_publisher: a stand-in for the gauge that publishes the APU state word. It creates or
// opens the named block the registered gauges read ("VexoAPU", or --block NAME) through the
// platform layer (the same calls a gauge makes) and writes the word on command, so a panel
// host in another process can be shown following it.
//
//   apu_publisher [--block NAME] [--namespace NS] [COMMAND ...]
//
// Commands, one per line on standard input, or given as arguments (then stdin is not read):
//   <number>   write the word (decimal or 0x hex, -2147483648 to 4294967295); 1 = APU
//              starting, 2 = APU available, anything else = no memo
//   wait MS    pause MS milliseconds
//   read       report the word
//   close      unmap the block and close the handle (the process keeps running)
//   open       create or open the block again
//   quit       exit (end of input does the same)
// Every command is answered with one line on standard output ("word N", "waited MS",
// "closed", "error ..."), so a driving program can keep in step. As on Windows, the block
// lives while some process holds it and goes with its last holder, at exit or when killed;
// --remove removes its name at exit even while others hold it.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/linux_control.h"
#include "platform/shared_word.h"
#include "registry/registry.h"

namespace {

void say(const char* text) {
    printf("%s\n", text);
    fflush(stdout);
}

void reply(const char* fmt, long long v) {
    printf(fmt, v);
    putchar('\n');
    fflush(stdout);
}

bool whole(const std::string& s, long long lo, long long hi, long long& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(s.c_str(), &end, 0);
    if (errno || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Runs one command; false to stop.
bool run(SharedWord& b, const std::string& line) {
    std::string cmd = trim(line);
    long long v;
    if (cmd.empty()) return true;
    if (cmd == "quit") return false;
    if (cmd == "read") {
        if (!b.is_open()) say("error: the block is closed");
        else reply("word %lld", b.get());
    } else if (cmd == "close") {
        b.close();
        say("closed");
    } else if (cmd == "open") {
        if (b.open()) reply("word %lld", b.get());
        else say("error: cannot create or open the block");
    } else if (cmd.rfind("wait", 0) == 0 && whole(trim(cmd.substr(4)), 0, 3600000, v)) {
        timespec ts{static_cast<time_t>(v / 1000), static_cast<long>(v % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        reply("waited %lld", v);
    } else if (whole(cmd, -2147483648LL, 4294967295LL, v)) {
        if (!b.is_open()) {
            say("error: the block is closed");
        } else {
            b.set(static_cast<uint32_t>(v));
            reply("word %lld", b.get());
        }
    } else {
        fprintf(stderr,
                "apu_publisher: unknown command '%s' (a number, wait MS, read, close, open or quit)\n",
                cmd.c_str());
        say("error: unknown command");
    }
    return true;
}

const char kUsage[] = R"(usage: apu_publisher [--block NAME] [--namespace NS] [--remove] [COMMAND ...]

Creates or opens a named shared block (by default the one the registered gauges read, the
APU block VexoAPU) and writes the word at its start on command, as the gauge that publishes
it would. Commands, one per line on standard input,
or given as arguments (then standard input is not read):
  NUMBER     write the word (decimal or 0x hex, -2147483648 to 4294967295): 1 APU starting,
             2 APU available, anything else no memo
  wait MS    pause MS milliseconds (0 to 3600000)
  read       report the word
  close      unmap the block and close the handle (the process keeps running)
  open       create or open the block again
  quit       exit (the end of the input does the same)
Every command is answered with one line on standard output.

options:
  --block NAME     the block (default the registered gauges' block)
  --namespace NS   the namespace of the Linux stand-in's named blocks (letters, digits,
                   '.', '_', '-'; 1 to 64 characters; default $GAUGE_SHM_NAMESPACE,
                   else gauge)
  --remove         remove the block at exit (by default it stays for other processes)

exit status: 0 done, 1 the block cannot be opened, 2 usage error.
)";

int usage(const std::string& why) {
    fprintf(stderr, "apu_publisher: %s\n(apu_publisher --help shows the usage)\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> commands;
    bool remove = false;
    std::string name = registry::blocks().empty() ? "" : registry::blocks().front()->name;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--namespace") {
            if (i + 1 >= argc) return usage("option --namespace needs a value");
            if (!platform_set_namespace(argv[++i])) {
                fprintf(stderr, "apu_publisher: bad namespace '%s' (letters, digits, '.', '_', '-'; 1 to 64)\n", argv[i]);
                return 2;
            }
        } else if (a == "--block") {
            if (i + 1 >= argc || !argv[i + 1][0]) return usage("option --block needs a name");
            name = argv[++i];
        } else if (a == "--remove") {
            remove = true;
        } else if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a.rfind("--", 0) == 0) {
            return usage("unknown option \"" + a + "\"");
        } else {
            commands.push_back(a);
        }
    }
    if (name.empty()) return usage("no block given, and no registered gauge reads one");
    SharedWord b(name);
    if (!b.is_open()) {
        fprintf(stderr, "apu_publisher: cannot create or open the block \"%s\" in namespace '%s'\n", name.c_str(),
                platform_namespace());
        return 1;
    }
    reply("ready %lld", b.get());
    if (!commands.empty()) {
        for (const std::string& c : commands)
            if (!run(b, c)) break;
    } else {
        char line[256];
        std::string partial;
        while (fgets(line, sizeof line, stdin)) {
            partial += line;
            if (partial.back() != '\n' && !feof(stdin)) continue;  // a long line, read on
            bool go = run(b, partial);
            partial.clear();
            if (!go) break;
        }
    }
    b.close();
    if (remove) platform_remove_block(name.c_str());
    return 0;
}
