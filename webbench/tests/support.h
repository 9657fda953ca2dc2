// What the bench's tests share: a `gaugeview serve` of their own in a child process, running
// gaugeview render for the expected pictures, PNG decoding, and just enough JSON for the
// server's and the browser driver's answers.
#pragma once

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Starts programs, reads their output and turns their answers into values a test can compare.
// spawn hands back a Child that owns the process and the read end of its output pipe, and Server
// builds on it, taking the port from the first line printed. run goes through the shell instead
// and waits for the end; render_png uses it and returns the file's bytes, which decode_png unpacks
// to pixels. frame_state cuts the JSON off the front of a frame body and gives it to JsonParser.
// Most failures surface as std::runtime_error.
extern char** environ;

namespace benchtest {

// ---- child processes ---------------------------------------------------------------------

struct Child {
    // Positive only while there is a child still to be reaped. It goes back to -1 after the wait,
    // because the system may give the number to another process.
    pid_t pid = -1;
    FILE* out = nullptr;  // its standard output
    // SIGKILL cannot be caught or blocked, so the wait inside stop ends even for a child that
    // ignores gentler signals.
    ~Child() { stop(SIGKILL); }
    // Sends `sig` and waits for the exit; the exit status (or -1 when there was no child).
    int stop(int sig = SIGTERM) {
        // Makes a second stop harmless, and keeps -1 from reaching kill, where it would mean every
        // process the user may signal.
        if (pid <= 0) return -1;
        kill(pid, sig);
        int st = 0;
        // Waits without a limit; stop_within is the variant for a child that may not react to the
        // signal.
        waitpid(pid, &st, 0);
        pid = -1;
        // Closed only after the exit, so a child still printing while it shuts down meets no
        // broken pipe.
        if (out) fclose(out);
        out = nullptr;
        return st;
    }
    // The next output line without its line end, blocking until there is one. An empty string
    // means a blank line, the end of the output or no pipe; a line over 4095 characters comes in
    // pieces.
    std::string line() {
        char buf[4096];
        if (!out || !fgets(buf, sizeof buf, out)) return "";
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
};

// Sends `sig` to `c` and waits up to `limit` for its exit: true, with its status and the time
// it took, when it ended in time (otherwise it runs on, to be killed by ~Child).
inline bool stop_within(Child& c, int sig, std::chrono::milliseconds limit, int* status, double* ms = nullptr) {
    auto sent = std::chrono::steady_clock::now();
    kill(c.pid, sig);
    pid_t done = 0;
    // waitpid gives 0 while the child runs, so this polls about once a millisecond. The exit is
    // checked before the clock, so even a limit of 0 gets one look.
    while ((done = waitpid(c.pid, status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - sent < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // On a timeout pid and out stay as they are, which is what lets ~Child kill and reap the
    // process later.
    if (done != c.pid) return false;
    c.pid = -1;
    if (c.out) fclose(c.out);
    c.out = nullptr;
    if (ms) *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    return true;
}

// Starts argv[0] with `env` added to the environment (NAME=VALUE, over an inherited NAME);
// its standard output is piped back. With `stop_signals_blocked` it starts with SIGINT and
// SIGTERM blocked, so that one sent before its first instruction waits for it.
inline std::unique_ptr<Child> spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                    bool stop_signals_blocked = false) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // A child holding the read end of its own pipe would never notice that the parent had stopped
    // reading.
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A variable given replaces the inherited one of the same name (the first of two would win).
    auto name_of = [](const std::string& e) { return e.substr(0, e.find('=') + 1); };
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string inherited = *e;
        bool replaced = false;
        // name_of keeps the equals sign, so ASAN_OPTIONS=a replaces an inherited ASAN_OPTIONS=b
        // but leaves ASAN_OPTIONS_X=b alone.
        for (const std::string& g : env) replaced = replaced || name_of(g) == name_of(inherited);
        if (!replaced) envs.push_back(inherited);
    }
    for (const std::string& e : env) envs.push_back(e);
    std::vector<char*> envp;
    // The pointers are taken only once envs is complete; a later push_back could move the strings
    // and leave them dangling.
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (stop_signals_blocked) {
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        posix_spawnattr_setsigmask(&attr, &stop);
        // The mask counts only with this flag; without it the child inherits the mask of the
        // calling thread.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    }
    auto c = std::make_unique<Child>();
    // Reports failure by its return value, not by errno, and takes argv[0] as a path without
    // searching PATH.
    int failed = posix_spawn(&c->pid, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (failed != 0) throw std::runtime_error("cannot start " + args[0]);
    // While the parent kept this write end open, line() would never see the end of the output
    // after the child's exit.
    close(fds[1]);
    c->out = fdopen(fds[0], "r");
    return c;
}

// Runs a command to its end; its exit status and what it printed (both streams).
inline int run(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::string cmd;
    for (const std::string& a : args) {
        cmd += "'";
        // Inside single quotes the shell takes everything literally but the quote itself, so that
        // one closes the quoting, adds an escaped quote and opens it again: it's becomes
        // 'it'\''s'.
        for (char c : a) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += "' ";
    }
    cmd += "2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Comes after reading to the end, so the command cannot hang on a full pipe while this waits
    // for it.
    int st = pclose(p);
    if (output) *output = out;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A `gaugeview serve` (of `program`, the build's by default) on a free port of the loopback
// address; `url` is its first line.
struct Server {
    std::unique_ptr<Child> child;
    std::string url, host;
    int port = 0;
    explicit Server(const std::vector<std::string>& extra = {}, const std::vector<std::string>& env = {},
                    const std::string& program = GAUGEVIEW) {
        // Port 0 lets the system choose a free port, so several servers can run at once; the
        // number is read back from the printed address.
        std::vector<std::string> args = {program, "serve", "--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        child = spawn(args, env);
        // Blocks until the server prints. If it exits first the line is empty and the check below
        // throws; child is already built by then, so its destructor cleans up.
        url = child->line();
        size_t colon = url.rfind(':');
        if (url.rfind("http://127.0.0.1:", 0) != 0 || colon == std::string::npos)
            throw std::runtime_error("gaugeview serve printed \"" + url + "\" first");
        port = atoi(url.c_str() + colon + 1);
        host = "127.0.0.1";
    }
    // Resident memory in kB from Linux's /proc, or -1 when the status file or its VmRSS line is
    // not there.
    long rss_kb() const {
        FILE* f = fopen(("/proc/" + std::to_string(child->pid) + "/status").c_str(), "r");
        if (!f) return -1;
        char line[256];
        long kb = -1;
        while (fgets(line, sizeof line, f))
            if (strncmp(line, "VmRSS:", 6) == 0) kb = atol(line + 6);
        fclose(f);
        return kb;
    }
    // A call that finds the process ended also reaps it, so a test that wants the exit status must
    // use stop instead.
    bool alive() const { return child->pid > 0 && waitpid(child->pid, nullptr, WNOHANG) == 0; }
};

// ---- pictures ------------------------------------------------------------------------------

struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
    // Rows lie one after another, four bytes a pixel: in a picture 10 wide, pixel (2, 1) starts at
    // byte (10 + 2) * 4 = 48. The caller keeps x and y inside the picture.
    const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * width + x) * 4]; }
};

inline Rgba decode_png(const std::string& bytes) {
    png_image img;
    // libpng's simplified API wants the struct zeroed and its version set before the first call.
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) throw std::runtime_error("not a PNG");
    // Set after the header is read and before the size is computed: it makes libpng convert
    // whatever the file stores to 8-bit RGBA, and PNG_IMAGE_SIZE depends on it.
    img.format = PNG_FORMAT_RGBA;
    Rgba out;
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    out.px.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr)) throw std::runtime_error("bad PNG");
    return out;
}

// A file that cannot be opened gives the same empty string as an empty file, whereas write_file
// throws.
inline std::string read_file(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// The PNG gaugeview render writes for NAME=VALUE inputs and options, as bytes.
inline std::string render_png(const std::vector<std::string>& inputs_and_options, const std::string& out_path) {
    std::vector<std::string> args = {GAUGEVIEW, "render"};
    args.insert(args.end(), inputs_and_options.begin(), inputs_and_options.end());
    args.push_back("-o");
    args.push_back(out_path);
    std::string log;
    // run merges both streams, so the exception carries what the command printed as its error.
    if (run(args, &log) != 0) throw std::runtime_error("gaugeview render failed: " + log);
    return read_file(out_path);
}

// ---- JSON -----------------------------------------------------------------------------------

struct JsonValue {
    // Only the field that matches kind is filled; the others keep their defaults, so reading the
    // wrong one gives false, 0 or empty, not an error.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    // Whole numbers are exact up to 2^53, which matters for counters such as a frame's seq.
    double n = 0;
    std::string s;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;
    const JsonValue& operator[](const std::string& k) const {
        // A missing key gives this shared Null, so lookups by name can be chained without checks;
        // an index into it throws std::out_of_range.
        static const JsonValue none;
        auto it = members.find(k);
        return it == members.end() ? none : it->second;
    }
    const JsonValue& operator[](size_t i) const { return items.at(i); }
};

// Recursive descent over one string: value() reads whatever starts at i_, calls itself for members
// and items, and leaves i_ just past what it read.
class JsonParser {
public:
    explicit JsonParser(const std::string& text) : t_(text) {}
    JsonValue parse() {
        JsonValue v = value();
        space();
        if (i_ != t_.size()) fail("trailing characters");
        return v;
    }

private:
    [[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("JSON: ") + what); }
    void space() {
        while (i_ < t_.size() && strchr(" \t\r\n", t_[i_])) ++i_;
    }
    // Moves on only when the whole word matches; otherwise i_ stays, so callers can try one word
    // after another.
    bool take(const char* word) {
        size_t n = strlen(word);
        if (t_.compare(i_, n, word) != 0) return false;
        i_ += n;
        return true;
    }
    JsonValue value() {
        space();
        if (i_ >= t_.size()) fail("unexpected end");
        JsonValue v;
        char c = t_[i_];
        if (c == '{') {
            v.kind = JsonValue::Object;
            ++i_;
            space();
            // The empty object is settled before the loop, which then insists on a key after each
            // comma, so {"a":1,} is rejected.
            if (take("}")) return v;
            for (;;) {
                space();
                std::string k = string();
                space();
                if (!take(":")) fail("missing colon");
                // When a key comes twice, the later value wins.
                v.members[k] = value();
                space();
                if (take("}")) return v;
                if (!take(",")) fail("missing comma");
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Array;
            ++i_;
            space();
            if (take("]")) return v;
            for (;;) {
                v.items.push_back(value());
                space();
                if (take("]")) return v;
                if (!take(",")) fail("missing comma");
            }
        }
        if (c == '"') {
            v.kind = JsonValue::String;
            v.s = string();
            return v;
        }
        if (take("true")) {
            v.kind = JsonValue::Bool;
            v.b = true;
            return v;
        }
        if (take("false")) {
            v.kind = JsonValue::Bool;
            return v;
        }
        if (take("null")) return v;
        char* end = nullptr;
        // Whatever matched nothing above must be a number. strtod is wider than JSON and also
        // takes nan and inf; if it consumes nothing, the text is an error.
        v.n = strtod(t_.c_str() + i_, &end);
        if (end == t_.c_str() + i_) fail("bad value");
        i_ = static_cast<size_t>(end - t_.c_str());
        v.kind = JsonValue::Number;
        return v;
    }
    std::string string() {
        if (!take("\"")) fail("expected a string");
        std::string out;
        // An escape takes its second character along, so a quote behind a backslash does not end
        // the string.
        while (i_ < t_.size() && t_[i_] != '"') {
            char c = t_[i_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = t_[i_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                // Four hex digits become UTF-8 of one to three bytes: 00e9 is 0xE9, which gives C3
                // A9, and 20ac gives E2 82 AC.
                unsigned cp = static_cast<unsigned>(std::stoul(t_.substr(i_, 4), nullptr, 16));
                i_ += 4;
                if (cp < 0x80) out += static_cast<char>(cp);
                else if (cp < 0x800) {
                    out += static_cast<char>(0xC0 | (cp >> 6));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (cp >> 12));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                }
                break;
            }
            // Covers the escaped quote, backslash and slash, which stand for themselves.
            default: out += e;
            }
        }
        if (!take("\"")) fail("unterminated string");
        return out;
    }
    // A reference, not a copy: the text must outlive the parser, as it does within parse_json's
    // single expression.
    const std::string& t_;
    size_t i_ = 0;
};

inline JsonValue parse_json(const std::string& text) { return JsonParser(text).parse(); }

// The state part of a frame answer: a 32-bit length, then the JSON.
inline JsonValue frame_state(const std::string& body) {
    if (body.size() < 4) throw std::runtime_error("short frame");
    // Low byte first: 2C 01 00 00 is 300. Each byte goes through uint8_t because a plain char
    // above 0x7F could be negative and spoil the higher bits.
    uint32_t n = static_cast<uint8_t>(body[0]) | static_cast<uint8_t>(body[1]) << 8 |
                 static_cast<uint8_t>(body[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(body[3])) << 24;
    // Only these n bytes are parsed, since the raw pixels that follow would fail as trailing
    // characters.
    return parse_json(body.substr(4, n));
}

}  // namespace benchtest
