// A panel of gauges; see panel.h.
#include "sim/panel.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/text.h"
#include "emu/emulated_module.h"
#include "host/native_module.h"
#include "registry/registry.h"
#include "render/render.h"

namespace sim {

using image::Image;
using image::blit;
using render::GaugeRenderer;
using render::folder_bitmaps;
using render::gau_bitmaps;

namespace {

constexpr uint8_t kPanelColour[3] = {40, 42, 46};  // dark grey between the gauges
constexpr int kMargin = 4, kGap = 8;                // pixels around and between the gauges

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// ---- private copies of native modules ------------------------------------------------------
//
// The dynamic linker keeps one copy of a shared object per file, static data and all: a second
// load of the same path, or of a file rebuilt in its place while the first is still loaded,
// would hand back the first load's records. So each native load is of a copy of its own, in a
// folder of this process ($TMPDIR/gaugeview-modules-XXXXXX, 0700), kept while the module is
// loaded (the sanitizers and debuggers read its symbols from it) and removed with it. The
// folder is locked (flock) while it lives; one whose lock is free belongs to a process that was
// killed, and the next process to make a folder removes it.

constexpr off_t kMaxModuleBytes = 64 << 20;  // as for a .gau file: far above any gauge
constexpr const char* kCopyFolderPrefix = "gaugeview-modules-";

struct CopyFolder {
    std::mutex m;
    std::string path;  // "" while no copy lives
    int lock_fd = -1;
    int live = 0;      // copies in it
    uint64_t made = 0; // copies ever made, numbering their names
};

CopyFolder& copy_folder() {
    static CopyFolder* f = new CopyFolder;  // outlives every module, whatever the exit order
    return *f;
}

std::string temp_root() {
    const char* t = getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// The folders of processes that were killed with modules loaded.
void remove_abandoned_folders(const std::string& root) {
    DIR* d = opendir(root.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, kCopyFolderPrefix, strlen(kCopyFolderPrefix)) != 0) continue;
        int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        // A minute old at least: a folder just made may not be locked yet.
        if (fstat(fd, &st) == 0 && st.st_uid == getuid() && time(nullptr) - st.st_mtime > 60 &&
            flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (DIR* inner = fdopendir(dup(fd))) {
                while (dirent* f = readdir(inner))
                    if (f->d_name[0] != '.') unlinkat(dirfd(inner), f->d_name, 0);
                closedir(inner);
            }
            unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR);
        }
        close(fd);
    }
    closedir(d);
}

// Copies the module file at `path` (a regular file of at most kMaxModuleBytes) into the
// folder; returns the copy's path.
std::string private_copy(const std::string& path) {
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) throw PanelError(path + ": cannot read the module: " + strerror(errno));
    struct stat st;
    std::string refusal;
    if (fstat(in, &st) != 0) refusal = std::string("cannot read the module: ") + strerror(errno);
    else if (!S_ISREG(st.st_mode)) refusal = "not a module: it is no regular file";
    else if (st.st_size > kMaxModuleBytes) refusal = "not a module: larger than 64 MiB";
    if (!refusal.empty()) {
        close(in);
        throw PanelError(path + ": " + refusal);
    }
    CopyFolder& f = copy_folder();
    std::lock_guard<std::mutex> lock(f.m);
    if (f.path.empty()) {
        std::string root = temp_root();
        remove_abandoned_folders(root);
        std::string tmpl = root + "/" + kCopyFolderPrefix + "XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            int err = errno;
            close(in);
            throw PanelError("cannot make a folder for the module copies in " + root + ": " + strerror(err));
        }
        f.lock_fd = open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (f.lock_fd >= 0) flock(f.lock_fd, LOCK_EX | LOCK_NB);
        f.path = tmpl;
    }
    std::string name = path.substr(path.rfind('/') + 1);
    std::string copy = f.path + "/" + std::to_string(++f.made) + "-" + name;
    int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    std::string failure = out < 0 ? strerror(errno) : "";
    char buf[65536];
    for (ssize_t n; failure.empty() && (n = read(in, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = std::string("reading it: ") + strerror(errno);
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failure = strerror(w < 0 ? errno : ENOSPC);
                break;
            }
            done += w;
        }
    }
    close(in);
    if (out >= 0 && close(out) != 0 && failure.empty()) failure = strerror(errno);
    if (!failure.empty()) {
        if (out >= 0) unlink(copy.c_str());
        throw PanelError("cannot copy the module " + path + " to " + copy + ": " + failure);
    }
    ++f.live;
    return copy;
}

void remove_copy(const std::string& copy) {
    CopyFolder& f = copy_folder();
    std::lock_guard<std::mutex> lock(f.m);
    unlink(copy.c_str());
    if (--f.live > 0) return;
    rmdir(f.path.c_str());
    if (f.lock_fd >= 0) close(f.lock_fd);
    f.lock_fd = -1;
    f.path.clear();
}

// `text` with every `from` replaced by `to`: the module's own path in messages about its copy.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// A native module loaded from its private copy, which goes once the module is unloaded.
class CopiedModule final : public host::ModuleBackend {
public:
    CopiedModule(const std::string& path, const std::string& copy) : path_(path), copy_(copy) {
        try {
            in_ = host::load_native_module(copy);
        } catch (const std::exception& e) {
            remove_copy(copy_);
            throw PanelError(std::string("cannot load module: ") + replaced(e.what(), copy_, path_));
        }
    }
    ~CopiedModule() override {
        in_.reset();  // dlclose: nothing points into the module any more
        remove_copy(copy_);
    }

    std::string describe() const override { return path_; }
    void attach(host::PanelHost* h) override { in_->attach(h); }
    host::ModuleRecords read_module() override { return in_->read_module(); }
    std::vector<host::Ref> read_list(host::Ref l, size_t m) override { return in_->read_list(l, m); }
    host::ElementRecord read_element(host::Ref e) override { return in_->read_element(e); }
    std::vector<host::MouseRec> read_mouse_list(host::Ref f, size_t m) override { return in_->read_mouse_list(f, m); }
    uint32_t flags(host::Ref e) override { return in_->flags(e); }
    host::Ref image(host::Ref e) override { return in_->image(e); }
    void set_image(host::Ref e, host::Ref i) override { in_->set_image(e, i); }
    host::Ref text_buffer(host::Ref e) override { return in_->text_buffer(e); }
    void set_text_buffer(host::Ref e, host::Ref b) override { in_->set_text_buffer(e, b); }
    uint32_t text_color(host::Ref e) override { return in_->text_color(e); }
    int32_t var_token(host::Ref v) override { return in_->var_token(v); }
    double var_value(host::Ref v) override { return in_->var_value(v); }
    void set_var_value(host::Ref v, double x) override { in_->set_var_value(v, x); }
    host::Ref allocate(size_t n) override { return in_->allocate(n); }
    std::string read_string(host::Ref a, size_t m) override { return in_->read_string(a, m); }
    std::vector<uint8_t> read_bytes(host::Ref a, size_t n) override { return in_->read_bytes(a, n); }
    void write_bytes(host::Ref a, const void* d, size_t n) override { in_->write_bytes(a, d, n); }
    double call_var_callback(host::Ref e, host::Ref cb, host::Ref src) override {
        return in_->call_var_callback(e, cb, src);
    }
    double call_text_callback(host::Ref e, host::Ref cb, double v) override { return in_->call_text_callback(e, cb, v); }
    void call_routine(host::Routine r, host::Ref a, uint32_t arg) override { in_->call_routine(r, a, arg); }

private:
    std::string path_, copy_;
    std::unique_ptr<host::ModuleBackend> in_;
};

}  // namespace

std::unique_ptr<host::ModuleBackend> load_module(const std::string& path) {
    if (!exists(path)) throw PanelError("module " + path + " does not exist");
    if (!base::ends_with(path, ".gau")) return std::make_unique<CopiedModule>(path, private_copy(path));
    try {
        return emu::load_emulated_module(path);
    } catch (const std::exception& e) {
        throw PanelError(std::string("cannot load module: ") + e.what());
    }
}

std::string module_copy_folder() {
    CopyFolder& f = copy_folder();
    std::lock_guard<std::mutex> lock(f.m);
    return f.path;
}

PanelInputs::PanelInputs() {
    for (const registry::Block* b : registry::blocks()) set_block_word(b->name, 0);
}

void PanelInputs::set_block_word(const std::string& block, uint32_t word) {
    auto it = blocks_.find(block);
    if (it == blocks_.end()) {
        auto shared = std::make_unique<SharedWord>(block);
        if (!shared->is_open()) throw PanelError("cannot create or open the named block \"" + block + "\"");
        it = blocks_.emplace(block, std::move(shared)).first;
    }
    it->second->set(word);
}

uint32_t PanelInputs::block_word(const std::string& block) const {
    auto it = blocks_.find(block);
    return it == blocks_.end() ? 0 : it->second->get();
}

void PanelInputs::apply(const Scenario* scenario, double t, const FixedInputs& over) {
    vars_.clear();
    std::map<std::string, uint32_t> words;
    for (const auto& [name, shared] : blocks_) words[name] = 0;
    if (scenario) {
        ScenarioSample s = scenario->sample(t);
        for (const auto& [token, raw] : s.variables) vars_.set(token, raw);
        for (const auto& [block, word] : s.words) words[block] = word;
    }
    for (const auto& [input, raw] : over) {
        if (input.block_word())
            words[input.block] = static_cast<uint32_t>(static_cast<int64_t>(raw));
        else
            vars_.set(input.token, raw);
    }
    for (const auto& [block, word] : words) set_block_word(block, word);
}

Panel::Panel() = default;

void Panel::add(const std::string& path, const std::string& art_dir) {
    PanelGauge g;
    g.path = path;
    try {
        g.host = std::make_unique<host::PanelHost>(load_module(path), inputs_.variables());
    } catch (const PanelError&) {
        throw;
    } catch (const std::exception& e) {
        throw PanelError(path + ": " + e.what());
    }
    try {
        if (!art_dir.empty()) {
            if (!exists(art_dir)) throw PanelError("bitmap folder " + art_dir + " does not exist");
            g.bitmaps = folder_bitmaps(art_dir);
        } else {
            g.bitmaps = gau_bitmaps(path);
        }
    } catch (const PanelError&) {
        throw;
    } catch (const std::exception& e) {
        throw PanelError(std::string("cannot read the bitmaps: ") + e.what());
    }
    gauges_.push_back(std::move(g));
}

// A gauge that fails while it runs (an emulated .gau breaking a rule) is named in the
// message. With keep_going, it stops and the others go on; otherwise the error goes up.
template <typename Step>
void Panel::each_gauge(const char* doing, bool stopping, Step step) {
    for (size_t i = 0; i < gauges_.size(); ++i) {
        PanelGauge& g = gauges_[i];
        if (g.stopped && !stopping) continue;
        try {
            step(g);
        } catch (const std::exception& e) {
            std::string what = e.what();
            bool named = what.find(g.path) != std::string::npos;
            if (keep_going_) {  // the message as gaurun gives it
                if (!g.stopped) g.error = named ? what : g.path + ": " + what;
                g.stopped = true;
                continue;
            }
            if (dynamic_cast<const PanelError*>(&e)) throw;
            throw PanelError(named ? what : g.path + ": " + doing + ": " + what);
        }
    }
}

void Panel::start() {
    each_gauge("starting the gauge", false, [](PanelGauge& g) {
        g.host->load();
        g.host->start();
    });
}

void Panel::step() {
    each_gauge("updating the gauge", false, [this](PanelGauge& g) {
        if (emu::Emulator* emu = emu::emulator_of(g.host->backend())) {
            emu->record_calls = record_calls_;
            emu->calls.clear();
        }
        g.host->step();
        g.host->clear_log();  // the call log is for tests; a long flight would only grow it
    });
}

void Panel::stop() {
    each_gauge("stopping the gauge", true, [](PanelGauge& g) { g.host->stop(); });
    each_gauge("unloading the gauge", true, [](PanelGauge& g) { g.host->unload(); });
}

Image Panel::frame(std::vector<Slot>* slots) const {
    if (shown_.size() < gauges_.size()) shown_.resize(gauges_.size());
    std::vector<const Image*> pics;
    for (size_t i = 0; i < gauges_.size(); ++i) {
        const PanelGauge& g = gauges_[i];
        Shown& s = shown_[i];
        try {
            if (!s.renderer) s.renderer = std::make_unique<GaugeRenderer>(*g.bitmaps);
            g.host->snapshot_into(s.snapshot);
            pics.push_back(&s.renderer->render(s.snapshot));
        } catch (const std::exception& e) {
            throw PanelError(g.path + ": cannot draw the gauge: " + e.what());
        }
    }
    if (slots) slots->clear();
    if (pics.size() == 1) {
        if (slots) slots->push_back({0, 0, pics[0]->width, pics[0]->height});
        return *pics[0];
    }
    int w = 2 * kMargin - kGap, h = 0;
    for (const Image* p : pics) {
        w += p->width + kGap;
        h = std::max(h, p->height);
    }
    Image panel(w, h + 2 * kMargin);
    const uint32_t colour = kPanelColour[0] | kPanelColour[1] << 8 | kPanelColour[2] << 16 | 0xFF000000u;
    for (size_t i = 0; i + 4 <= panel.rgba.size(); i += 4) std::memcpy(&panel.rgba[i], &colour, 4);
    int x = kMargin;
    for (const Image* p : pics) {
        blit(panel, *p, x, kMargin + (h - p->height) / 2);
        if (slots) slots->push_back({x, kMargin + (h - p->height) / 2, p->width, p->height});
        x += p->width + kGap;
    }
    return panel;
}

}  // namespace sim
