// The registry of gauges: a gauge added by one line (the fixture, in a test registry) reaches
// every tool with no other change; and every registered gauge's description agrees with the
// module the build makes, so that a changed element that its description misses fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/native_module.h"
#include "host/panel_host.h"
#include "image/image.h"
#include "registry/registry.h"
#include "tool_run.h"

namespace {

using tooltest::run_tool;
using tooltest::ToolRun;

// The stream iterators take the bytes raw, so no whitespace is skipped. A file that cannot be
// opened gives an empty vector and no error, which a caller sees only by what it then compares or
// decodes.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---- one registry line: the tools built with the fixture added -----------------------------

TEST(RegistryLine, ListsTheAddedGaugesInputs) {
    ToolRun r = run_tool(GAUGEVIEW, {"list-inputs"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Names with the fixture's prefix show the added line arrived; the two without it show that
    // the list still holds the other inputs beside them.
    for (const char* s : {"fixture_needle", "fixture_number", "fixture_icon", "(Fixture)", "n1_1_pct", "vs_fpm"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s;
    ToolRun help = run_tool(GAUGEVIEW, {"--help"});
    EXPECT_NE(help.out.find("--fixture PATH"), std::string::npos) << "an option for the added gauge's module";
}

TEST(RegistryLine, RendersTheAddedGaugeAloneAndBesideTheOthers) {
    // Scale 1 keeps the picture in the panel's own pixels, which the sizes below rely on. The
    // output name is relative and read back from the scratch folder. A failed run is an EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    auto render = [](std::vector<std::string> args, const std::string& out) {
        args.insert(args.begin(), "render");
        for (const char* a : {"--scale", "1", "-o"}) args.push_back(a);
        args.push_back(out);
        ToolRun r = run_tool(GAUGEVIEW, args);
        EXPECT_EQ(r.code, 0) << r.err;
        return file_bytes((tooltest::scratch() / out).string());
    };
    std::vector<uint8_t> low = render({"--gauge", "fixture", "fixture_needle=5"}, "low.png");
    std::vector<uint8_t> high = render({"--gauge", "fixture", "fixture_needle=45"}, "high.png");
    std::vector<uint8_t> again = render({"--gauge", "fixture", "fixture_needle=45"}, "again.png");
    EXPECT_EQ(tooltest::png_size(tooltest::scratch() / "low.png"), std::make_pair(80, 80)) << "the fixture alone";
    EXPECT_NE(low, high) << "the needle follows its input";
    // The same input drawn twice gives the same bytes, so the difference between low and high
    // comes from the needle's value and not from something that varies from run to run.
    EXPECT_EQ(high, again);
    // With no --gauge the whole panel is drawn. Its height of 197, less 4 pixels above and below,
    // leaves 189 for the tallest gauge.
    render({"fixture_needle=45"}, "all.png");
    // Side by side on the panel, 4 pixels around and 8 between: 4 + 189 + 8 + 11 + 8 + 80 + 4.
    EXPECT_EQ(tooltest::png_size(tooltest::scratch() / "all.png"), std::make_pair(304, 197));
}

TEST(RegistryLine, InspectsTheAddedGaugeByItsKey) {
    ToolRun r = run_tool(GAUGEVIEW, {"inspect", "fixture"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"Fixture\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fixture_needle"), std::string::npos) << "its variables by the added input names";
}

TEST(RegistryLine, RunsTheAddedGaugesFileWithItsInputs) {
    ToolRun r = run_tool(GAURUN, {FIXTURE_GAU, "-u", "2", "fixture_needle=21.5", "fixture_number=-42", "fixture_icon=last"});
    ASSERT_EQ(r.code, 0) << r.err;
    // 21.5 comes out as 43, twice the input. The space after the number is part of the match, so
    // 430 or 43.5 would not pass; the same holds for picture 2, which the word "last" selects. The
    // number is padded on the left to five characters.
    EXPECT_NE(r.out.find("needle 43 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("text \"  -42\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("picture 2 "), std::string::npos) << r.out;
}

TEST(RegistryLine, PacksTheAddedGauge) {
    namespace fs = std::filesystem;
    fs::path dir = tooltest::scratch() / "pack";
    fs::create_directories(dir);
    std::vector<std::string> entries;  // the registered gauges' files, then the added one's
    for (const registry::Gauge* g : registry::gauges()) {
        const std::string file = std::string(g->module) + ".gau";
        // Overwriting lets the test run again over a scratch folder that still holds the files of
        // an earlier run.
        fs::copy_file(fs::path(GAU_DIR) / file, dir / file, fs::copy_options::overwrite_existing);
        entries.push_back("Gauges/" + file);
    }
    fs::copy_file(FIXTURE_GAU, dir / "Fixture.gau", fs::copy_options::overwrite_existing);
    entries.push_back("Gauges/Fixture.gau");
    ToolRun r = run_tool(GAUGEPACK, {dir.string(), "-o", "added.zip"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<uint8_t> zip = file_bytes((tooltest::scratch() / "added.zip").string());
    // A zip stores its entry names uncompressed, so a plain search of the archive's bytes finds
    // them. The string is built from a range, so zero bytes in the archive do not cut it short.
    std::string names(zip.begin(), zip.end());
    for (const std::string& entry : entries) EXPECT_NE(names.find(entry), std::string::npos) << entry;
}

// ---- every registered gauge's description against its module -------------------------------

class Description : public ::testing::TestWithParam<const registry::Gauge*> {};

// Compares two sets of variable tokens in both directions: those the module's elements read,
// gathered by walking the loaded panel, and those the registry's inputs name. An input left behind
// after its element went fails one way, an element added without an input fails the other. Being
// sets, they let several elements or inputs share a token.
TEST_P(Description, AgreesWithTheModule) {
    const registry::Gauge& g = *GetParam();
    host::VariableTable vars;
    host::PanelHost host(host::load_native_module(std::string(GAUGES_DIR) + "/" + g.module + ".so"), vars);
    EXPECT_EQ(host.module().name, g.gauge_name) << "the name the simulator knows";

    std::set<int> bound, described;
    for (host::Ref e : host.walk()) {
        host::ElementRecord r = host.backend().read_element(e);
        // A zero token marks a slot with no variable, so it must not enter the set, or it would be
        // reported as a variable without an input.
        for (int i = 0; i < r.var_count; ++i)
            if (r.tokens[i]) bound.insert(r.tokens[i]);
    }
    for (const registry::Input& in : g.inputs) {
        // An input that lives in a block has no token to match against the elements. It is checked
        // by its block's name among the gauge's blocks, and skips the token set.
        if (in.block_word()) {
            bool read = std::any_of(g.blocks.begin(), g.blocks.end(),
                                    [&](const registry::Block& b) { return std::string(b.name) == in.block; });
            EXPECT_TRUE(read) << in.name << ": its block " << in.block << " is one the gauge reads";
            continue;
        }
        described.insert(in.token);
        EXPECT_TRUE(bound.count(in.token)) << in.name << ": variable " << in.token << " is read by no element";
    }
    for (int token : bound) EXPECT_TRUE(described.count(token)) << "variable " << token << " has no input";

    // The top element's resource number names the background's bitmap in the module's art folder,
    // so the registered size is held to the picture the module really uses.
    std::string background = std::string(ART_DIR) + "/" + g.module + "/" +
                             std::to_string(host.backend().read_element(host.top()).resource_id) + ".bmp";
    image::Image bmp = image::decode_bmp(file_bytes(background));
    EXPECT_EQ(bmp.width, g.width) << background;
    EXPECT_EQ(bmp.height, g.height) << background;
}

INSTANTIATE_TEST_SUITE_P(Registered, Description, ::testing::ValuesIn(registry::gauges()),
                         [](const auto& info) { return std::string(info.param->module); });

// A gauge's key names its folder: the bench (serve --watch) watches <key>/ and <key>/art/ and
// rebuilds the gauge when a file there changes.
TEST(Registry, EachKeyIsItsFolder) {
    // Must stop the test on a mismatch, since the loop below indexes both lists with one counter.
    // Keys and folders are paired by position, so their order has to agree too.
    ASSERT_EQ(registry::folders().size(), registry::gauges().size());
    for (size_t i = 0; i < registry::gauges().size(); ++i)
        EXPECT_EQ(registry::gauges()[i]->key, registry::folders()[i]) << registry::gauges()[i]->module;
}

TEST(Registry, NamesAreUnique) {
    // The sets live outside the loop, so an input name must be unique across gauges and not just
    // within its own: the tools take name=value for a panel that shows several gauges at once.
    // Module names also name the .so and .gau files, where two alike would collide.
    std::set<std::string> keys, modules, inputs;
    for (const registry::Gauge* g : registry::gauges()) {
        EXPECT_TRUE(keys.insert(g->key).second) << g->key;
        EXPECT_TRUE(modules.insert(g->module).second) << g->module;
        for (const registry::Input& in : g->inputs) EXPECT_TRUE(inputs.insert(in.name).second) << in.name;
    }
}

}  // namespace
