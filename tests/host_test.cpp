// The panel host and the gauge contract, on the fixture gauge: variables 10 (needle),
// 11 (text), 12 (icon); the counter icon binds nothing.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/native_module.h"
#include "host/panel_host.h"

using host::LogEntry;
using host::PanelHost;
using host::Routine;
using host::VariableTable;

namespace {

// Indexes into the walk order of the fixture gauge, used with the snapshot's at(). They must
// follow the order the host visits the elements, so an element inserted in the module shifts those
// after it.
enum { kBackground, kNeedle, kText, kIcon, kCounter };

// Each test gets its own host, already loaded and started. vars is declared before host and so
// destroyed after it; the host has to go on reading it, because tests set variables after SetUp
// and expect the next step to see them.
struct Fixture : ::testing::Test {
    VariableTable vars;
    std::unique_ptr<PanelHost> host;
    void SetUp() override {
        host = std::make_unique<PanelHost>(host::load_native_module(FIXTURE_MODULE), vars);
        host->load();
        // 77 is an arbitrary install argument; the lifecycle test looks for it again in the logged
        // list_install call.
        host->start(77);
    }
    // Runs one step and returns the state it left. A snapshot taken earlier does not follow later
    // steps, so tests take a new one after changing a variable.
    host::Snapshot step() {
        host->step(3);
        return host->snapshot();
    }
    // Reduces the log to its operation names, so that call order can be compared as one list
    // without the arguments.
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const LogEntry& e : host->log()) out.push_back(e.op);
        return out;
    }
};

TEST_F(Fixture, WalksTheChainInDrawingOrder) {
    auto s = step();
    ASSERT_EQ(s.elements.size(), 5u);
    // Both arrays are indexed by walk position. The text element at index 2 has no resource and
    // carries -1 instead.
    int types[] = {0, 1, 2, 4, 4};
    int resources[] = {100, 101, -1, 200, 300};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.at(i).record.type, types[i]) << i;
        EXPECT_EQ(s.at(i).record.resource_id, resources[i]) << i;
    }
    EXPECT_EQ(s.at(kCounter).record.children, 0u);
    EXPECT_EQ(s.at(kBackground).record.failures, 0u);
    // Equal addresses mean the needle and the icon point at the same failure list, so the entries
    // checked below through the needle hold for the icon too. The background has 0, which is no
    // list.
    EXPECT_EQ(s.at(kNeedle).record.failures, s.at(kIcon).record.failures) << "one shared list";
    ASSERT_EQ(s.at(kNeedle).record.failure_list.size(), 2u);
    EXPECT_EQ(s.at(kNeedle).record.failure_list[0].key, 1);
    EXPECT_EQ(s.at(kNeedle).record.failure_list[1].key, 0);
    EXPECT_EQ(s.gauge_name, "Fixture");
}

// SetUp has already loaded and started the host, so the log begins with the module's entry
// routine, before the first call in this body. The whole list is compared, so an extra or missing
// service call fails as surely as a wrong order.
TEST_F(Fixture, LifecycleCallsServicesInOrderWithTheTopElement) {
    host->step(3);
    host->stop();
    host->unload();
    std::vector<std::string> expected = {
        "routine:entry", "routine:module_init", "routine:query", "list_query", "routine:install",
        "list_install", "mouse_install", "mouse_register", "routine:initialize", "list_initialize",
        "routine:update", "list_update", "callback", "callback", "callback", "callback",
        "routine:generate", "list_generate", "routine:draw", "list_plot", "routine:kill",
        "mouse_unregister", "list_kill", "routine:module_deinit"};
    EXPECT_EQ(ops(), expected);
    const auto& log = host->log();
    uint64_t top = host->top();
    for (const LogEntry& e : log) {
        // rfind with start position 0 can match only at the beginning, which makes this a prefix
        // test. It leaves out mouse_ and routine: entries, whose first argument need not be the
        // top element.
        if (e.op.rfind("list_", 0) == 0) {
            EXPECT_EQ(e.args.at(0), top) << e.op;
        }
    }
    // Returns a copy of the first entry with that name, or an empty entry when there is none. The
    // checks then read arguments with at(), which throws on an empty list instead of reading past
    // its end.
    auto find = [&](const std::string& op) {
        for (const LogEntry& e : log)
            if (e.op == op) return e;
        return LogEntry{};
    };
    EXPECT_EQ(find("list_install").args.at(1), 77u) << "install argument handed on";
    EXPECT_EQ(find("list_generate").args.at(1), 3u) << "phase handed on";
    // mouse_install gets the image record list_install stored, plus 4 bytes.
    uint64_t image = host->backend().image(top);
    // Without this check a missing image would go unnoticed below: with image 0, an argument of 4
    // would still equal image + 4.
    ASSERT_NE(image, 0u);
    EXPECT_EQ(find("mouse_install").args.at(2), image + 4);
    EXPECT_EQ(find("mouse_install").args.at(1), host->module().header);
    EXPECT_EQ(find("mouse_register").args, (std::vector<uint64_t>{find("mouse_install").args[0], host->module().header}));
    EXPECT_FALSE(host->mouse().registered);
    // The list address is taken from the logged mouse_install call. Up to 8 entries are allowed
    // but 3 come back, so reading stopped at the list's own end, with the entry of type 0 as the
    // last one returned.
    auto mouse = host->backend().read_mouse_list(find("mouse_install").args[0], 8);
    ASSERT_EQ(mouse.size(), 3u);
    EXPECT_EQ(mouse[0].rect_type, 1);
    EXPECT_EQ(mouse[1].rect_type, 3);
    EXPECT_EQ(mouse[2].rect_type, 0);
}

TEST_F(Fixture, ModuleRecordsAndServiceTable) {
    const auto& m = host->module();
    EXPECT_EQ(m.module_id, 0x13u);
    EXPECT_EQ(m.import_entry_id[0], 0xFu);
    EXPECT_EQ(m.import_entry_id[1], 0u);
    EXPECT_EQ(m.version, 610u);
    EXPECT_EQ(m.gauge_headers.size(), 1u);
    EXPECT_NE(host->backend().read_module().import_services[0], 0u) << "table stored by load";
    // One address serves both init and deinit, so the host can tell the two calls apart only by
    // when it makes them; the log still names them separately.
    EXPECT_EQ(m.module_init, m.module_deinit);
    EXPECT_TRUE(m.header_zero_words);
}

// A negative value for variable 10 hides the needle and a later positive one shows it again. Only
// the ELEMENT_HIDDEN bit may change: the flags go from 0x7 with the bit to plain 0x7. The text and
// icon are still updated while the needle is hidden.
TEST_F(Fixture, HiddenElementKeepsOtherFlagsAndItsChildrenRun) {
    vars.set(10, -5);
    vars.set(11, 42);
    vars.set(12, 1);
    auto s = step();
    EXPECT_TRUE(s.at(kNeedle).hidden);
    EXPECT_EQ(s.at(kNeedle).flags, 0x7u | ELEMENT_HIDDEN);
    EXPECT_TRUE(s.at(kText).called);
    EXPECT_EQ(s.at(kText).text, "   42");
    EXPECT_EQ(s.at(kIcon).picture, 1);
    vars.set(10, 5);
    s = step();
    EXPECT_FALSE(s.at(kNeedle).hidden);
    EXPECT_EQ(s.at(kNeedle).flags, 0x7u);
    EXPECT_EQ(s.at(kNeedle).result, 10.0);
}

// The rule these cases pin down: a value from 0 up is truncated to a picture number and capped at
// 2, so 1.7 gives 1 and 45 gives 2. Anything below zero, and NaN, gives -1. The sign is judged
// before truncation, or -0.5 would become picture 0.
TEST_F(Fixture, IconPictureRule) {
    struct {
        double v;
        int picture;
    } cases[] = {{-1, -1}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {45, 2}, {1.7, 1}, {NAN, -1}, {-0.5, -1}};
    // All cases run on one host, so each step must replace the picture left by the one before. NaN
    // follows 1.7, for example, and has to give -1, not the old 1.
    for (auto& c : cases) {
        vars.set(12, c.v);
        EXPECT_EQ(step().at(kIcon).picture, c.picture) << c.v;
    }
}

TEST_F(Fixture, CallbacksOfElementsWithoutVariablesStillRun) {
    // The value must be 1.0 after each of three steps. If the callback's result were carried over
    // from one step to the next, the later steps would show something else, such as 2.0 and 3.0.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(step().at(kCounter).source_values[0], 0.0 + 1.0)
        << "the host refreshes token 0 to 0 before every call";
    int calls = 0;
    for (const LogEntry& e : host->log()) calls += e.op == "callback";
    // Three steps with four callbacks each. The log also covers SetUp, so this shows that loading
    // and starting make no callbacks.
    EXPECT_EQ(calls, 12);
}

// The text is five characters wide and right-aligned, and values that do not fit are limited to
// the widest number that does. The minus sign takes one place, so the limits are 99999 and -9999.
// NaN prints as 0. The limit has to be applied before any conversion to an integer, since
// converting a double such as 1e300 to int is undefined.
TEST_F(Fixture, TextStaysInItsBuffer) {
    struct {
        double v;
        const char* text;
    } cases[] = {{7, "    7"}, {-42, "  -42"}, {1234567, "99999"}, {-1234567, "-9999"}, {1e300, "99999"}, {NAN, "    0"}};
    for (auto& c : cases) {
        vars.set(11, c.v);
        EXPECT_EQ(step().at(kText).text, c.text) << c.v;
    }
}

TEST_F(Fixture, ValueCanBeBoundAndLookedUpFreeStanding) {
    vars.set(11, 3.5);
    host->step();
    // The variable's address is kept from the snapshot. Setting the table to 9.25 afterwards and
    // calling var_lookup must refresh the module's record without another step.
    host::Ref var = host->snapshot().at(kText).record.vars[0];
    vars.set(11, 9.25);
    host->var_lookup(var);
    EXPECT_EQ(host->backend().var_value(var), 9.25);
}

// ---------------------------------------------------------------------------------------
// The fields the host owns are zero in every record a module declares, bit for bit (a
// calibration angle of -0.0 or a stray var_type is the host's to find, not the module's to
// leave). Read before any routine runs: the host fills some of them at install.

bool all_zero(const void* p, size_t n) {
    // Looking at single bytes catches what a comparison with 0.0 would let through: -0.0 equals
    // 0.0, yet its sign byte is 0x80.
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

// The host's fields of a variable binding: all but the token.
bool host_fields_zero(const ModuleVar& v) {
    // Covers everything from var_ptr to the end of the struct, padding included. This relies on
    // the token being the only field ahead of var_ptr; a field added before it would not be
    // checked.
    return all_zero(reinterpret_cast<const char*>(&v) + offsetof(ModuleVar, var_ptr),
                    sizeof(ModuleVar) - offsetof(ModuleVar, var_ptr));
}

// What is not zero among the host's fields of the element at `e`, or "" when all are.
std::string nonzero_host_fields(const ElementHeader* e) {
    std::string bad;
    // Collects the names of all failing fields, separated by commas, instead of stopping at the
    // first. A result such as "previous, image" then shows the whole extent in one test failure.
    auto check = [&](bool zero, const char* field) {
        if (!zero) bad += std::string(bad.empty() ? "" : ", ") + field;
    };
    check(all_zero(&e->previous_position, sizeof e->previous_position), "previous_position");
    check(all_zero(&e->previous, sizeof e->previous), "previous");
    // Every element struct begins with the header, and its type says which struct the address
    // really holds. The cast in each case is valid only for that type.
    switch (e->type) {
    case ELEMENT_STATIC_IMAGE: {
        auto* s = reinterpret_cast<const StaticImageElement*>(e);
        check(all_zero(&s->image, sizeof s->image), "image");
        check(all_zero(s->host_40, sizeof s->host_40), "host_40");
        break;
    }
    case ELEMENT_NEEDLE: {
        auto* n = reinterpret_cast<const NeedleElement*>(e);
        check(host_fields_zero(n->source), "source");
        check(all_zero(n->host_5c, sizeof n->host_5c) && all_zero(n->host_6c, sizeof n->host_6c) &&
                  all_zero(n->host_7c, sizeof n->host_7c), "host areas");
        // An element without a points table is skipped by the null test, whatever its count says.
        // Only the angle is checked, as the rest of a point is the module's own data.
        for (int32_t k = 0; n->points && k < n->point_count; ++k)
            check(all_zero(&n->points[k].angle, sizeof n->points[k].angle), "a calibration angle");
        break;
    }
    case ELEMENT_STRING: {
        auto* s = reinterpret_cast<const StringElement*>(e);
        // Each slot of the array is checked, bound or not, so unused sources must be zero as well.
        for (const ModuleVar& v : s->sources) check(host_fields_zero(v), "a source");
        check(all_zero(&s->text, sizeof s->text), "text");
        check(all_zero(s->host_90, sizeof s->host_90) && all_zero(s->host_bc, sizeof s->host_bc) &&
                  all_zero(s->host_c8, sizeof s->host_c8) && all_zero(s->host_dc, sizeof s->host_dc) &&
                  all_zero(s->host_128, sizeof s->host_128), "host areas");
        break;
    }
    case ELEMENT_ICON: {
        auto* i = reinterpret_cast<const IconElement*>(e);
        check(host_fields_zero(i->source), "source");
        check(all_zero(i->host_5c, sizeof i->host_5c) && all_zero(i->host_74, sizeof i->host_74), "host areas");
        break;
    }
    // An unknown type counts as a failure. A new kind of element therefore needs its own case here
    // before modules using it can pass.
    default: check(false, "the element's kind");
    }
    return bad;
}

struct ModuleRow {
    const char* name;
    const char* path;
};
// Found by the test library through the argument's namespace, so it must stay in the same one as
// ModuleRow. Failures then show the row's name instead of its raw bytes.
void PrintTo(const ModuleRow& r, std::ostream* os) { *os << r.name; }

class HostOwnedFields : public ::testing::TestWithParam<ModuleRow> {};

TEST_P(HostOwnedFields, AreZeroInEveryElement) {
    VariableTable vars;
    // Neither load nor start is called: the walk is available once the host is constructed, and
    // the records still hold what the module declared.
    PanelHost host(host::load_native_module(GetParam().path), vars);
    // An empty walk would let the loop below pass without checking anything.
    ASSERT_FALSE(host.walk().empty());
    // The references in the walk are cast straight to pointers. This works only because a native
    // module lives in this process; another backend's references need not be real addresses.
    for (size_t i = 0; i < host.walk().size(); ++i)
        EXPECT_EQ(nonzero_host_fields(reinterpret_cast<const ElementHeader*>(host.walk()[i])), "")
            << "element " << i;
}

const ModuleRow kModules[] = {
    {"Tolmar_EWD", EWD_MODULE},
    {"Brenik_VSI", VSI_MODULE},
    {"Fixture", FIXTURE_MODULE},
};
// The generator turns each row's name into part of the test name, so names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Gauges, HostOwnedFields, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.name); });

// The module-level variables a module binds at initialize, as the module declared them: each
// record's bytes when the host first writes into it (var_initialize stores its value), in the
// order the module hands them over. Everything else goes to the native backend.
class FirstSightOfVariables final : public host::ModuleBackend {
public:
    explicit FirstSightOfVariables(std::unique_ptr<host::ModuleBackend> in) : in_(std::move(in)) {}
    // One entry for each value written during initialize, in call order. A variable written twice
    // would appear twice and upset the token comparison in the test.
    std::vector<std::vector<uint8_t>> seen;

    void set_var_value(host::Ref v, double x) override {
        // The bytes are copied before the write is forwarded. The other way round, the record
        // would already hold the host's value and the zero check would fail.
        if (binding_) seen.push_back(in_->read_bytes(v, sizeof(ModuleVar)));
        in_->set_var_value(v, x);
    }
    void call_routine(host::Routine r, host::Ref a, uint32_t arg) override {
        binding_ = r == host::Routine::Initialize;  // element variables are refreshed at update
        in_->call_routine(r, a, arg);
        binding_ = false;
    }
    // The remaining methods pass straight through, so the module behaves as it would without the
    // spy. A method added to ModuleBackend has to be forwarded here too.
    std::string describe() const override { return in_->describe(); }
    // The wrapped backend gets the host, while the host itself owns the spy. That is why the
    // host's own calls to set_var_value come through this class and can be recorded.
    void attach(PanelHost* h) override { in_->attach(h); }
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
    host::Ref allocate(size_t n) override { return in_->allocate(n); }
    std::string read_string(host::Ref a, size_t m) override { return in_->read_string(a, m); }
    std::vector<uint8_t> read_bytes(host::Ref a, size_t n) override { return in_->read_bytes(a, n); }
    void write_bytes(host::Ref a, const void* d, size_t n) override { in_->write_bytes(a, d, n); }
    double call_var_callback(host::Ref e, host::Ref cb, host::Ref src) override {
        return in_->call_var_callback(e, cb, src);
    }
    double call_text_callback(host::Ref e, host::Ref cb, double v) override { return in_->call_text_callback(e, cb, v); }

private:
    std::unique_ptr<host::ModuleBackend> in_;
    bool binding_ = false;
};

struct VariablesRow {
    const char* name;
    const char* path;
    std::vector<int32_t> tokens;  // the module-level variables, in the order they are bound
};
void PrintTo(const VariablesRow& r, std::ostream* os) { *os << r.name; }

class HostOwnedFieldsOfModuleVariables : public ::testing::TestWithParam<VariablesRow> {};

TEST_P(HostOwnedFieldsOfModuleVariables, AreZeroAsTheModuleHandsThemOver) {
    auto spy = std::make_unique<FirstSightOfVariables>(host::load_native_module(GetParam().path));
    // Taken before the unique_ptr is moved into the host, because the recorded bytes are needed
    // afterwards. The reference stays valid as long as the host, which then owns the spy, is
    // alive.
    FirstSightOfVariables& seen = *spy;
    VariableTable vars;
    // With both variables left at 0, a record read too late would look the same as an untouched
    // one.
    vars.set(1, 5.5);  // the host then writes values that are not zero
    vars.set(329, 7.25);
    PanelHost host(std::move(spy), vars);
    host.load();
    // No step follows: the module's initialize routine has run by the time start returns, and a
    // step would only refresh element variables.
    host.start(0);
    std::vector<int32_t> tokens;
    for (const std::vector<uint8_t>& bytes : seen.seen) {
        // Guards the memcpy below, which reads a full ModuleVar from the buffer. Copying into a
        // local also avoids treating a byte buffer as a ModuleVar in place.
        ASSERT_EQ(bytes.size(), sizeof(ModuleVar));
        ModuleVar v;
        memcpy(&v, bytes.data(), sizeof v);
        tokens.push_back(v.token);
        EXPECT_TRUE(host_fields_zero(v)) << "variable " << v.token << ": a field the host owns is not zero";
    }
    // For modules that bind nothing the loop above never runs, and this comparison is the real
    // check: no write may have been seen during initialize.
    EXPECT_EQ(tokens, GetParam().tokens);
}

const VariablesRow kVariableRows[] = {
    {"Tolmar_EWD", EWD_MODULE, {1, 329}},
    {"Brenik_VSI", VSI_MODULE, {}},
    {"Fixture", FIXTURE_MODULE, {}},
};
INSTANTIATE_TEST_SUITE_P(Gauges, HostOwnedFieldsOfModuleVariables, ::testing::ValuesIn(kVariableRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// An element tree as a module could declare it, served without a module: element k at
// address 0x1000 * k, its child list at 0x1000 * k + 8, the gauge's element list at 8.
struct TreeBackend final : host::ModuleBackend {
    std::map<host::Ref, std::vector<host::Ref>> children;  // element -> its child list
    // Element 1 is the only top element, so every tree in the table hangs from address 0x1000.
    std::vector<host::Ref> top = {0x1000};

    std::string describe() const override { return "tree"; }
    void attach(PanelHost*) override {}
    host::ModuleRecords read_module() override {
        host::ModuleRecords m;
        m.header = 4;
        // This must be the address read_list compares with. It cannot clash with a child list, as
        // the lowest of those is at 0x1008.
        m.elements = 8;
        return m;
    }
    std::vector<host::Ref> read_list(host::Ref list, size_t max_entries) override {
        // Undoes the + 8 from read_element: list 0x2008 belongs to element 0x2000. An address that
        // was never handed out makes at() throw std::out_of_range, which is not a runtime_error,
        // so the test fails instead of taking it for a refusal.
        std::vector<host::Ref> l = list == 8 ? top : children.at(list - 8);
        // Returns no more than was asked for, so the host sees a long list cut at its own limit.
        if (l.size() > max_entries) l.resize(max_entries);
        return l;
    }
    host::ElementRecord read_element(host::Ref e) override {
        host::ElementRecord r;
        r.ref = e;
        r.type = ELEMENT_STATIC_IMAGE;
        // An element without an entry in the map is a leaf and reports 0 for its child list.
        r.children = children.count(e) ? e + 8 : 0;
        return r;
    }
    // The answers from here on are empty or zero, since the tree tests only construct a host and
    // read its walk.
    std::vector<host::MouseRec> read_mouse_list(host::Ref, size_t) override { return {}; }
    uint32_t flags(host::Ref) override { return 0; }
    host::Ref image(host::Ref) override { return 0; }
    void set_image(host::Ref, host::Ref) override {}
    host::Ref text_buffer(host::Ref) override { return 0; }
    void set_text_buffer(host::Ref, host::Ref) override {}
    uint32_t text_color(host::Ref) override { return 0; }
    int32_t var_token(host::Ref) override { return 0; }
    double var_value(host::Ref) override { return 0; }
    void set_var_value(host::Ref, double) override {}
    host::Ref allocate(size_t) override { return 0; }
    std::string read_string(host::Ref, size_t) override { return ""; }
    std::vector<uint8_t> read_bytes(host::Ref, size_t n) override { return std::vector<uint8_t>(n); }
    void write_bytes(host::Ref, const void*, size_t) override {}
    double call_var_callback(host::Ref, host::Ref, host::Ref) override { return 0; }
    double call_text_callback(host::Ref, host::Ref, double) override { return 0; }
    void call_routine(Routine, host::Ref, uint32_t) override {}
};

// Numbers start at 1, because element 0 would have the null address. The host's messages count
// from 0 in walk order, so element(1) at 0x1000 is "element 0" there.
host::Ref element(size_t k) { return 0x1000 * static_cast<host::Ref>(k); }

// A chain of `levels` elements, each the only child of the one before.
void chain(TreeBackend& t, size_t levels) {
    // Stops one short of the last element, which stays a leaf. With 3 levels the map holds 0x1000
    // to 0x2000 and 0x2000 to 0x3000; with 1 it stays empty.
    for (size_t k = 1; k < levels; ++k) t.children[element(k)] = {element(k + 1)};
}

// A null refusal means the tree must be accepted and elements is compared. Otherwise elements is
// not looked at.
struct TreeCase {
    const char* name;
    std::function<void(TreeBackend&)> make;
    size_t elements;      // walked, when accepted
    const char* refusal;  // else what the refusal says
};

// The depth limit follows from the first two rows. In a chain of 1024 the last element is 1023
// levels below the top and is accepted. In a chain of 1025 that same element, index 1023 at 1024 x
// 0x1000 = 0x400000, has a child 1024 levels down and is refused.
const TreeCase kTrees[] = {
    {"ChainAtTheDepthLimit", [](TreeBackend& t) { chain(t, 1024); }, 1024, nullptr},
    {"ChainOneLevelDeeper", [](TreeBackend& t) { chain(t, 1025); }, 0,
     "element 1023 (static image) at 0x400000 has children 1024 levels below the top"},
    {"TwentyThousandLevels", [](TreeBackend& t) { chain(t, 20000); }, 0, "levels below the top"},
    // 1 + 64 + 64 x 64 elements, past 4,096 at the 4,097th.
    {"WiderThanTheLimit",
     [](TreeBackend& t) {
         // The middle level uses numbers 2 to 65 and the lowest 100 to 4195, so no element appears
         // twice. The tree is only three levels deep, which leaves the count as the one limit it
         // can break.
         for (size_t i = 0; i < 64; ++i) {
             t.children[element(1)].push_back(element(2 + i));
             for (size_t j = 0; j < 64; ++j) t.children[element(2 + i)].push_back(element(100 + 64 * i + j));
         }
     },
     0, "names an element past the limit of 4096 elements"},
    {"ChildIsItself", [](TreeBackend& t) { t.children[element(1)] = {element(1)}; }, 0,
     "element 0 (static image) at 0x1000's child list names element 0 (static image) at 0x1000, which holds it: a cycle"},
    {"GrandchildListsTheTop",
     [](TreeBackend& t) {
         // The cycle closes two levels up instead of at the element itself, so comparing a child
         // with its direct parent would not find it.
         chain(t, 3);
         t.children[element(3)] = {element(1)};
     },
     0, "element 2 (static image) at 0x3000's child list names element 0 (static image) at 0x1000, which holds it"},
    {"TwoListsShareAChild",
     [](TreeBackend& t) {
         // The walk goes down before it goes sideways: 0x1000, 0x2000, 0x4000, 0x3000 get indexes
         // 0 to 3. That is why the message calls 0x3000 element 3 and 0x4000 element 2. Since
         // 0x4000 does not hold 0x3000, this is a repeat and not a cycle.
         t.children[element(1)] = {element(2), element(3)};
         t.children[element(2)] = {element(4)};
         t.children[element(3)] = {element(4)};
     },
     0, "element 3 (static image) at 0x3000's child list names element 2 (static image) at 0x4000 again"},
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class ElementTree : public ::testing::TestWithParam<TreeCase> {};

// A tree the host can walk is walked whole; any other is refused, naming the element.
TEST_P(ElementTree, WalkedWithinItsLimitsOrRefused) {
    auto tree = std::make_unique<TreeBackend>();
    GetParam().make(*tree);
    VariableTable vars;
    try {
        PanelHost host(std::move(tree), vars);
        // Reached only when construction did not throw, so a case that expects a refusal fails
        // here.
        EXPECT_EQ(GetParam().refusal, nullptr) << "accepted";
        EXPECT_EQ(host.walk().size(), GetParam().elements);
    } catch (const std::runtime_error& e) {
        // Must stop the test when no refusal was expected, because the search below would be given
        // a null pointer. The table holds only part of each message, hence the substring search.
        ASSERT_NE(GetParam().refusal, nullptr) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().refusal), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ElementTree, ::testing::ValuesIn(kTrees),
                         [](const ::testing::TestParamInfo<TreeCase>& i) { return std::string(i.param.name); });

}  // namespace
