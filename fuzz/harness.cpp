// The checking harness behind every gauge fuzz target; see harness.h.
//
// One panel host per process runs the gauge for all inputs; each input starts from the same
// state (see settle): all variables and the APU word at 0, the gauge linked to its block,
// one update made with the 0s. The host's backend is wrapped so that every callback is
// bracketed: the bytes of every record the module holds (elements, calibration tables, child
// and failure lists, header, mouse list, linkage, free-standing variables), every text
// buffer and the APU word are compared after the call with a copy of them. The copy is
// taken whole when an update starts (another routine: before its first callback, if it has
// any), and then kept up to
// date: before a callback its own record is copied again (the host has just refreshed its
// variables), after it whatever the callback was allowed to change. Regions a few bytes
// apart are compared as one span, and only a span that changed is searched byte by byte for
// the regions it touched. So a callback costs a comparison of the bytes, and the harness
// allocates nothing while an input runs.
#include "harness.h"

#include <dlfcn.h>
#include <immintrin.h>
#include <float.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "host/native_module.h"
#include "host/panel_host.h"
#include "platform/linux_control.h"
#include "platform/shared_word.h"
#include "platform/win32.h"

namespace fuzz {

namespace {

using host::Ref;

constexpr int kMaxStepsPerInput = 64;  // more inputs per second, each still a long sequence
constexpr int kMaxList = 64;

[[noreturn]] void fault(const GaugeRules& rules, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "\n*** %s: ", rules.gauge_name);
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
    abort();
}

struct Region {
    uint8_t* p;
    size_t n;
    int owner;        // chain position of the element it belongs to, -1 for module-wide data
    enum Kind { Record, Text, Var, Other } kind;
    const char* what;
    size_t at;        // where its copy starts in Session::saved_
};

class Session;

// Watched bytes and their copy, as the harness's unchecked helpers read them: a region, or a
// span of neighbouring regions with the few bytes between them.
struct Watched {
    const uint8_t* p;
    uint8_t* copy;
    size_t n;
    size_t first, last;  // spans: the regions it covers, [first, last) of Session::regions_
};

// Forwards everything to the native backend and brackets each callback with the checks.
class GuardedBackend final : public host::ModuleBackend {
public:
    GuardedBackend(std::unique_ptr<host::ModuleBackend> inner, Session* s)
        : in_(std::move(inner)), s_(s) {}
    std::string describe() const override { return in_->describe(); }
    void attach(host::PanelHost* h) override { in_->attach(h); }
    host::ModuleRecords read_module() override { return in_->read_module(); }
    std::vector<Ref> read_list(Ref l, size_t m) override { return in_->read_list(l, m); }
    host::ElementRecord read_element(Ref e) override { return in_->read_element(e); }
    std::vector<host::MouseRec> read_mouse_list(Ref f, size_t m) override { return in_->read_mouse_list(f, m); }
    uint32_t flags(Ref e) override { return in_->flags(e); }
    Ref image(Ref e) override { return in_->image(e); }
    void set_image(Ref e, Ref i) override { in_->set_image(e, i); }
    Ref text_buffer(Ref e) override { return in_->text_buffer(e); }
    void set_text_buffer(Ref e, Ref b) override { in_->set_text_buffer(e, b); }
    uint32_t text_color(Ref e) override { return in_->text_color(e); }
    int32_t var_token(Ref v) override { return in_->var_token(v); }
    double var_value(Ref v) override { return in_->var_value(v); }
    void set_var_value(Ref v, double x) override { in_->set_var_value(v, x); }
    Ref allocate(size_t n) override { return in_->allocate(n); }
    std::string read_string(Ref a, size_t m) override { return in_->read_string(a, m); }
    std::vector<uint8_t> read_bytes(Ref a, size_t n) override { return in_->read_bytes(a, n); }
    void write_bytes(Ref a, const void* d, size_t n) override { in_->write_bytes(a, d, n); }
    double call_var_callback(Ref e, Ref cb, Ref src) override;
    double call_text_callback(Ref e, Ref cb, double v) override;
    void call_routine(host::Routine r, Ref a, uint32_t arg) override;

private:
    std::unique_ptr<host::ModuleBackend> in_;
    Session* s_;
};

class Session {
public:
    Session(const GaugeRules& rules, const char* path) : rules_(rules), path_(path) {
        std::string ns = "fuzz." + std::to_string(getpid());
        platform_set_namespace(ns.c_str());
        if (rules.apu_link) {
            // This process plays the writer of the APU word: it keeps the block open, so the
            // gauge's every initialize opens the same block.
            platform_remove_block("VexoAPU");
            apu_ = std::make_unique<SharedWord>("VexoAPU");
            if (!apu_->is_open()) fault(rules_, "cannot create the APU block for the harness");
            atexit([] { platform_remove_block("VexoAPU"); });
        }
        zero_variables();
        base_handles_ = platform_open_handles();
        base_views_ = platform_open_views();
        host_ = std::make_unique<host::PanelHost>(
            std::make_unique<GuardedBackend>(host::load_native_module(path), this), vars_);
        host_->load();
        host_->start(0);
        index_records();
        plan_spans();
        host_->set_logging(false);  // the call log allocates; the checks above needed it once
        check_link(true, true);
        settle();
    }

    void run(const uint8_t* d, size_t n) {
        host_->clear_log();
        play(d, n);
        finish();
        settle();
    }

    // The operations of one input, until its bytes or its updates run out.
    void play(const uint8_t* d, size_t n) {
        size_t i = 0;
        int steps = 0;
        auto var = [&](uint8_t op) { return rules_.tokens[(op & 31u) % rules_.tokens.size()]; };
        while (i < n && steps < kMaxStepsPerInput) {
            uint8_t op = d[i++];
            switch (op & 0xE0u) {
            case OP_RAW:
                if (n - i < 8) return;
                vars_.set(var(op), le_double(d + i));
                i += 8;
                break;
            case OP_INT32:
                if (n - i < 4) return;
                vars_.set(var(op), static_cast<int32_t>(le32(d + i)));
                i += 4;
                break;
            case OP_FIXED:
                if (n - i < 3) return;
                vars_.set(var(op), static_cast<int16_t>(d[i] | d[i + 1] << 8) + d[i + 2] / 256.0);
                i += 3;
                break;
            case OP_SPECIAL:
                if (n - i < 1) return;
                vars_.set(var(op), kSpecials[d[i++] % kSpecialCount]);
                break;
            case OP_APU:
                if (n - i < 4) return;
                if (apu_) apu_->set(le32(d + i));
                i += 4;
                break;
            case OP_STEP:
                step();
                ++steps;
                break;
            case OP_CYCLE:
                cycle(op & 3u);
                break;
            case OP_STEPS:
                for (unsigned k = 0; k <= (op & 7u) && steps < kMaxStepsPerInput; ++k, ++steps) step();
                break;
            }
        }
    }

    // Around one callback.
    void before(Ref e) {
        if (!copied_) copy_all();
        for (const Watched& w : own_records_[static_cast<size_t>(position(e))]) copy_bytes(w.copy, w.p, w.n);
        apu_before_ = apu_ ? apu_->get() : 0;
    }
    void after(Ref e, double result) {
        int who = position(e);
        next_ = static_cast<size_t>(who) + 1;
        const ElementRule& rule = rules_.elements[static_cast<size_t>(who)];
        for (const Watched& span : spans_) {
            // One pass over the span: each changed byte has every region holding it checked
            // whole, and the search goes on after them. A byte between the regions of a span
            // is nobody's concern. What was checked is copied: the next callback starts here.
            for (size_t at = 0; (at = next_difference(span.copy, span.p, span.n, at)) < span.n;) {
                size_t next = at + 1;
                for (size_t j = span.first; j < span.last; ++j) {
                    const Region& r = regions_[j];
                    size_t start = static_cast<size_t>(r.p - span.p);
                    if (at < start || at >= start + r.n) continue;
                    check_region(r, who, rule);
                    next = std::max(next, start + r.n);
                }
                copy_bytes(span.copy + at, span.p + at, next - at);
                at = next;
            }
        }
        if (apu_ && apu_->get() != apu_before_)
            fault(rules_, "callback of %s wrote the APU word (%u -> %u)", rule.name, apu_before_, apu_->get());
        if (rule.type == ELEMENT_NEEDLE && isnan(result))
            fault(rules_, "needle %s was handed NaN", rule.name);
    }
    // The bytes of one region against its copy, after a callback of element `who`.
    void check_region(const Region& r, int who, const ElementRule& rule) const {
        const uint8_t* old = saved_.data() + r.at;
        for (size_t o = 0; (o = next_difference(old, r.p, r.n, o)) < r.n; ++o) {
            if (!allowed(r, o, who, rule, old))
                fault(rules_, "callback of %s wrote %s of %s at byte %zu (0x%02x -> 0x%02x)", rule.name, r.what,
                      r.owner >= 0 ? rules_.elements[static_cast<size_t>(r.owner)].name : "the module", o, old[o],
                      r.p[o]);
        }
    }
    // The update, whose callbacks the host calls, starts from a whole copy. The other
    // routines call none through this host; should a gauge have the host call one from them,
    // the copy is taken before that first callback.
    void around_routine_begin(host::Routine r) {
        apu_before_ = apu_ ? apu_->get() : 0;
        copied_ = false;
        if (r == host::Routine::Update) copy_all();
    }
    void copy_all() {
        for (const Watched& w : spans_) copy_bytes(w.copy, w.p, w.n);
        copied_ = true;
    }
    void around_routine_end(host::Routine r) {
        if (apu_ && apu_->get() != apu_before_)
            fault(rules_, "routine %s wrote the APU word (%u -> %u)", host::routine_name(r), apu_before_, apu_->get());
    }

private:
    static uint32_t le32(const uint8_t* p) {
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    static double le_double(const uint8_t* p) {
        uint64_t bits = le32(p) | uint64_t{le32(p + 4)} << 32;
        double v;
        memcpy(&v, &bits, sizeof v);
        return v;
    }

    // The comparisons and copies of the watched bytes run after every callback, a few
    // kilobytes each time: many bytes at a time and without the sanitizers' checks (the
    // regions are the module's records and the host's buffers, all valid), whose range
    // checks on every memcmp and memcpy were most of the harness's time. no_builtin keeps
    // the loops from becoming calls of the checked memcpy.
#define UNCHECKED __attribute__((no_sanitize("address", "undefined"), no_builtin("memcpy", "memcmp")))
    static inline const bool avx2_ = __builtin_cpu_supports("avx2");
    // The bits that differ between a and b in the 32 bytes at i.
    UNCHECKED __attribute__((target("avx2"), always_inline)) static __m256i xor32(const uint8_t* a, const uint8_t* b,
                                                                                 size_t i) {
        return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
    }
    // The first offset from `from` on where the two differ, or n: 128 bytes at a time on
    // processors that have AVX2 (the search is nearly all bytes that are the same), else 8.
    UNCHECKED __attribute__((target("avx2"))) static size_t next_difference_avx2(const uint8_t* a, const uint8_t* b,
                                                                                size_t n, size_t from) {
        size_t i = from;
        for (; i + 128 <= n; i += 128) {
            __m256i d = _mm256_or_si256(_mm256_or_si256(xor32(a, b, i), xor32(a, b, i + 32)),
                                        _mm256_or_si256(xor32(a, b, i + 64), xor32(a, b, i + 96)));
            if (!_mm256_testz_si256(d, d)) break;
        }
        for (; i + 32 <= n; i += 32) {
            uint32_t same = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(xor32(a, b, i), _mm256_setzero_si256())));
            if (same != 0xFFFFFFFFu) return i + static_cast<size_t>(__builtin_ctz(~same));
        }
        for (; i < n; ++i)
            if (a[i] != b[i]) return i;
        return n;
    }
    UNCHECKED static size_t next_difference(const uint8_t* a, const uint8_t* b, size_t n, size_t from) {
        if (avx2_) return next_difference_avx2(a, b, n, from);
        for (; from + 8 <= n; from += 8) {
            uint64_t x, y;
            __builtin_memcpy(&x, a + from, 8);
            __builtin_memcpy(&y, b + from, 8);
            if (x != y) break;
        }
        while (from < n && a[from] == b[from]) ++from;
        return from;
    }
    UNCHECKED __attribute__((target("avx2"))) static void copy_bytes_avx2(uint8_t* to, const uint8_t* from, size_t n) {
        size_t i = 0;
        for (; i + 32 <= n; i += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
        for (; i < n; ++i) to[i] = from[i];
    }
    UNCHECKED static void copy_bytes(uint8_t* to, const uint8_t* from, size_t n) {
        if (avx2_) return copy_bytes_avx2(to, from, n);
        size_t i = 0;
        for (; i + 16 <= n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        for (; i < n; ++i) to[i] = from[i];
    }
#undef UNCHECKED

    int position(Ref e) const {
        // The host calls the elements in drawing order: most calls are the one after the last.
        if (next_ < chain_.size() && chain_[next_] == e) return static_cast<int>(next_);
        auto it = position_.find(e);
        if (it == position_.end()) fault(rules_, "callback for an element outside the chain");
        return it->second;
    }

    void add(void* p, size_t n, int owner, Region::Kind kind, const char* what) {
        if (!p || n == 0) return;
        for (const Region& r : regions_)
            if (r.p == p) return;  // shared lists appear once
        regions_.push_back({static_cast<uint8_t*>(p), n, owner, kind, what, 0});
    }

    // Regions closer than this are compared as one span, the bytes between them included
    // (alignment and the sanitizer's redzones around the module's records): one comparison
    // of a few kilobytes instead of seventy of a few dozen bytes after every callback. Bytes
    // between regions share a page with a region, so they are mapped.
    static constexpr size_t kMaxGap = 256;

    // Orders the regions by address, joins neighbours into spans and places each span's
    // copy, and each region's inside it, in saved_.
    void plan_spans() {
        std::sort(regions_.begin(), regions_.end(), [](const Region& a, const Region& b) { return a.p < b.p; });
        size_t total = 0;
        for (size_t k = 0; k < regions_.size();) {
            uint8_t* begin = regions_[k].p;
            uint8_t* end = begin + regions_[k].n;
            size_t first = k;
            for (++k; k < regions_.size() && regions_[k].p <= end + kMaxGap; ++k)
                end = std::max(end, regions_[k].p + regions_[k].n);
            for (size_t j = first; j < k; ++j) regions_[j].at = total + static_cast<size_t>(regions_[j].p - begin);
            spans_.push_back({begin, nullptr, static_cast<size_t>(end - begin), first, k});
            total += spans_.back().n;
        }
        saved_.assign(total, 0);
        for (size_t k = 0, at = 0; k < spans_.size(); at += spans_[k].n, ++k) spans_[k].copy = saved_.data() + at;
        for (const Region& r : regions_)
            if (r.kind == Region::Record)
                own_records_[static_cast<size_t>(r.owner)].push_back({r.p, saved_.data() + r.at, r.n, 0, 0});
        copy_all();
    }

    // Every record the gauge holds, found from its exports and by walking its tree.
    void index_records() {
        auto& be = host_->backend();
        std::vector<Ref> chain = host_->walk();
        if (chain.size() != rules_.elements.size())
            fault(rules_, "the chain has %zu elements, the rules name %zu", chain.size(), rules_.elements.size());
        own_records_.resize(chain.size());
        if (host_->module().name != rules_.gauge_name)
            fault(rules_, "the module is \"%s\"", host_->module().name.c_str());
        for (size_t i = 0; i < chain.size(); ++i) {
            Ref e = chain[i];
            int at = static_cast<int>(i);
            position_[e] = at;
            chain_.push_back(e);
            host::ElementRecord rec = be.read_element(e);
            const ElementRule& rule = rules_.elements[i];
            if (rec.type != rule.type) fault(rules_, "%s has type %d, not %d", rule.name, rec.type, rule.type);
            void* p = reinterpret_cast<void*>(e);
            switch (rec.type) {
            case ELEMENT_STATIC_IMAGE:
                add(p, sizeof(StaticImageElement), at, Region::Record, "the record");
                add(reinterpret_cast<void*>(be.image(e)), HOST_IMAGE_RECORD_BYTES, at, Region::Other, "the host's image record");
                break;
            case ELEMENT_NEEDLE:
                add(p, sizeof(NeedleElement), at, Region::Record, "the record");
                add(reinterpret_cast<void*>(rec.points_ref), sizeof(NeedlePoint) * rec.points.size(), at, Region::Other, "the calibration table");
                break;
            case ELEMENT_STRING:
                add(p, sizeof(StringElement), at, Region::Record, "the record");
                add(reinterpret_cast<void*>(be.text_buffer(e)), static_cast<size_t>(rec.max_chars) + 1, at, Region::Text, "the text");
                break;
            case ELEMENT_ICON: add(p, sizeof(IconElement), at, Region::Record, "the record"); break;
            default: fault(rules_, "%s has an unknown type %d", rule.name, rec.type);
            }
            if (rec.children)
                add(reinterpret_cast<void*>(rec.children), sizeof(void*) * (be.read_list(rec.children, kMaxList).size() + 1), at, Region::Other, "the child list");
            if (rec.failures)
                add(reinterpret_cast<void*>(rec.failures), sizeof(FailureRecord) * rec.failure_list.size(), -1, Region::Other, "a failure list");
        }
        const host::ModuleRecords& m = host_->module();
        auto* header = reinterpret_cast<GaugeHeader*>(m.header);
        add(header, sizeof(GaugeHeader), -1, Region::Other, "the gauge header");
        add(header->name, strlen(header->name) + 1, -1, Region::Other, "the gauge name");
        add(reinterpret_cast<void*>(m.elements), 2 * sizeof(void*), -1, Region::Other, "the element list");
        add(reinterpret_cast<void*>(host_->mouse().first), 3 * sizeof(MouseRect), -1, Region::Other, "the mouse list");
        if (void* lib = dlopen(path_, RTLD_NOW | RTLD_NOLOAD)) {
            add(dlsym(lib, "Linkage"), sizeof(Linkage), -1, Region::Other, "Linkage");
            add(dlsym(lib, "ImportTable"), sizeof(ImportTable), -1, Region::Other, "ImportTable");
            dlclose(lib);
        }
        for (const host::LogEntry& l : host_->log())
            if (l.op == "var_initialize" && !l.args.empty())
                add(reinterpret_cast<void*>(l.args[0]), sizeof(ModuleVar), -1, Region::Var, "a free-standing variable");
    }

    bool allowed(const Region& r, size_t o, int who, const ElementRule& rule, const uint8_t* old) const {
        constexpr size_t kValue = offsetof(ModuleVar, value);
        if (r.kind == Region::Var) {
            // A free-standing variable's value changes when the callback has the host look it
            // up: then it holds the host's current value of its token.
            if (o < kValue || o >= kValue + sizeof(double)) return false;
            int32_t token;
            double now, host_value;
            memcpy(&token, r.p + offsetof(ModuleVar, token), sizeof token);
            memcpy(&now, r.p + kValue, sizeof now);
            host_value = vars_.get(token);
            return memcmp(&now, &host_value, sizeof now) == 0;
        }
        if (r.owner != who) return false;
        if (r.kind == Region::Text) return rule.type == ELEMENT_STRING;
        if (r.kind != Region::Record) return false;
        constexpr size_t kFlags = offsetof(ElementHeader, flags);
        if (o >= kFlags && o < kFlags + 4) {
            uint32_t before, now;
            memcpy(&before, old + kFlags, 4);
            memcpy(&now, r.p + kFlags, 4);
            return rule.may_hide && ((before ^ now) & ~ELEMENT_HIDDEN) == 0;
        }
        size_t source = rule.type == ELEMENT_NEEDLE ? offsetof(NeedleElement, source) + kValue
                        : rule.type == ELEMENT_ICON ? offsetof(IconElement, source) + kValue
                                                    : SIZE_MAX;
        if (source != SIZE_MAX && o >= source && o < source + sizeof(double)) return rule.may_source;
        constexpr size_t kColor = offsetof(StringElement, text_color);
        if (rule.type == ELEMENT_STRING && o >= kColor && o < kColor + 4) return rule.may_color;
        return false;
    }

    // Handles and views: the harness's own, plus one of each while the gauge holds its link.
    void check_link(bool handle, bool view) {
        if (!rules_.apu_link) handle = view = false;
        int h = platform_open_handles() - base_handles_, v = platform_open_views() - base_views_;
        if (h != (handle ? 1 : 0) || v != (view ? 1 : 0))
            fault(rules_, "the gauge holds %d handles and %d views, expected %d and %d", h, v, handle, view);
    }

    void cycle(unsigned mode) {
        host_->stop();
        check_link(false, false);
        if (mode == 1) platform_fail_create(1);
        if (mode == 2) platform_fail_map(1);
        host_->call(host::Routine::Initialize);
        platform_fail_create(0);
        platform_fail_map(0);
        linked_ = mode == 0 || mode == 3;
        check_link(mode != 1, linked_);
    }

    void finish() { step(); }

    // Brings the gauge to the state every input starts from: all variables and the APU word
    // at 0, the link to the block held, and one update made with them, so that what the gauge
    // keeps from one update to the next (its free-standing variables) holds what the 0s give.
    // A kill/initialize cycle only where the input left the link broken: a cycle before
    // every input, its system calls, page fault and unmapping, took a fifth of the time, and
    // the inputs still cycle the gauge wherever they ask to.
    void settle() {
        zero_variables();
        if (apu_) apu_->set(0);
        if (!linked_) cycle(0);
        step();
    }

    // Every variable the gauge reads back to 0, its entry kept: so an input frees what it
    // allocates, whatever way it ends, and libFuzzer's leak search does not run it again.
    void zero_variables() {
        for (int32_t t : rules_.tokens) vars_.set(t, 0.0);
    }

    void step() {
        host_->step(0);
        host_->snapshot_into(snap_);
        const host::Snapshot& s = snap_;
        auto& be = host_->backend();
        for (size_t i = 0; i < s.elements.size(); ++i) {
            const host::ElementState& st = s.elements[i];
            const ElementRule& rule = rules_.elements[i];
            if (!st.called && st.record.callback)
                fault(rules_, "the callback of %s did not run", rule.name);
            if ((st.flags ^ st.record.flags) & ~ELEMENT_HIDDEN)
                fault(rules_, "%s flags 0x%x, declared 0x%x", rule.name, st.flags, st.record.flags);
            if (st.hidden && !rule.may_hide) fault(rules_, "%s hidden by its flags", rule.name);
            if (rule.type == ELEMENT_NEEDLE && isnan(st.result)) fault(rules_, "needle %s result NaN", rule.name);
            if (rule.type == ELEMENT_ICON) {
                double r = st.result;
                bool whole = r == floor(r);
                bool in = whole && ((r >= rule.icon_lo && r <= rule.icon_hi) || (rule.or_none && r == -1.0));
                if (!in) fault(rules_, "icon %s result %.17g, expected %d..%d%s", rule.name, r, rule.icon_lo,
                               rule.icon_hi, rule.or_none ? " or -1" : "");
            }
            if (rule.type == ELEMENT_STRING) check_text(be, st, rule);
        }
        if (rules_.whole)
            if (const char* msg = rules_.whole(s)) fault(rules_, "%s", msg);
        host_->clear_log();
    }

    void check_text(host::ModuleBackend& be, const host::ElementState& st, const ElementRule& rule) {
        int max_chars = st.record.max_chars;
        // A native module's text buffer is host memory at the address the backend names.
        const char* buf = reinterpret_cast<const char*>(be.text_buffer(st.record.ref));
        size_t len = strnlen(buf, static_cast<size_t>(max_chars) + 1);
        const std::string& text = st.text;
        if (len > static_cast<size_t>(max_chars))
            fault(rules_, "%s text not zero-terminated within %d characters", rule.name, max_chars);
        for (char c : text)
            if (!strchr(rule.charset, c) || c == 0)
                fault(rules_, "%s text \"%s\" holds '%c'", rule.name, text.c_str(), c);
        if (rule.exact_len >= 0 && (!rule.visible_only || !st.hidden) && len != static_cast<size_t>(rule.exact_len))
            fault(rules_, "%s text \"%s\", expected %d characters", rule.name, text.c_str(), rule.exact_len);
        if (rule.color_count) {
            bool ok = false;
            for (int k = 0; k < rule.color_count; ++k) ok = ok || st.text_color == rule.colors[k];
            if (!ok) fault(rules_, "%s colour 0x%06x", rule.name, st.text_color);
        }
    }

    const GaugeRules& rules_;
    const char* path_;
    host::VariableTable vars_;
    std::unique_ptr<host::PanelHost> host_;
    std::unique_ptr<SharedWord> apu_;  // the other gauge's side of the APU block
    int base_handles_ = 0, base_views_ = 0;
    std::vector<Region> regions_;
    std::map<Ref, int> position_;
    std::vector<Ref> chain_;  // the elements by position
    size_t next_ = 0;         // the position after the element of the last callback
    std::vector<uint8_t> saved_;  // the copy of every region, at Region::at
    std::vector<Watched> spans_;                     // regions_ joined, in address order
    std::vector<std::vector<Watched>> own_records_;  // by chain position: its record
    host::Snapshot snap_;
    uint32_t apu_before_ = 0;
    bool copied_ = false;  // the copy was taken whole since the routine started
    bool linked_ = true;  // the last initialize left the gauge holding its block and view
};

double GuardedBackend::call_var_callback(Ref e, Ref cb, Ref src) {
    s_->before(e);
    double r = in_->call_var_callback(e, cb, src);
    s_->after(e, r);
    return r;
}

double GuardedBackend::call_text_callback(Ref e, Ref cb, double v) {
    s_->before(e);
    double r = in_->call_text_callback(e, cb, v);
    s_->after(e, r);
    return r;
}

void GuardedBackend::call_routine(host::Routine r, Ref a, uint32_t arg) {
    s_->around_routine_begin(r);
    in_->call_routine(r, a, arg);
    s_->around_routine_end(r);
}

}  // namespace

void run_input(const GaugeRules& rules, const char* module_path, const uint8_t* data, size_t size) {
    static Session* session = new Session(rules, module_path);
    session->run(data, size);
}

}  // namespace fuzz
