// Shared by the engine and warning display's tests: the 23 chain positions by element name,
// the host variables by number, and a fixture that runs Tolmar_EWD.so through the panel host
// with a shared-memory namespace of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "host/native_module.h"
#include "host/panel_host.h"
#include "platform/linux_control.h"
#include "platform/shared_word.h"

namespace ewd_test {

// Drawing order of the display, root first.
enum Position {
    kBackground, kThrustLimitText, kFlapPictureIcon, kFobText, kFfText2, kFfText1, kN2Text2,
    kN2Text1, kEgtText2, kEgtText1, kN1Text2, kN1Text1, kRevIcon2, kRevIcon1, kTlaNeedle2,
    kTlaNeedle1, kEgtNeedle2, kEgtNeedle1, kN1Needle2, kN1Needle1, kParkBrakeIcon, kApuIcon,
    kFlapLabelIcon, kElementCount
};

// Host variables by number.
enum Var {
    kVar1 = 1,
    kTla1 = 128, kN2_1 = 135, kN1_1 = 136, kFf1 = 138, kEgt1 = 144,
    kTla2 = 163, kN2_2 = 170, kN1_2 = 171, kFf2 = 173, kEgt2 = 179,
    kFuel1 = 303, kFuel2 = 304, kFuel3 = 305, kParkBrake = 323, kFlapLever = 328, kFlapSurfaces = 329,
};

constexpr uint32_t kGreen = 0x008000;
constexpr uint32_t kAmber = 0x0080FF;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The largest raw value whose product with `scale` stays below `limit` (or at or below it
// with `inclusive`), found by stepping one double at a time.
inline double largest_raw(double limit, double scale, bool inclusive = false) {
    auto ok = [&](double raw) { return inclusive ? raw * scale <= limit : raw * scale < limit; };
    double x = limit / scale;
    while (!ok(x)) x = std::nextafter(x, -kInf);
    while (ok(std::nextafter(x, kInf))) x = std::nextafter(x, kInf);
    return x;
}
inline double next_up(double x) { return std::nextafter(x, kInf); }

// Two doubles with the same bits: -0.0 is not 0.0 (NaNs compare by their bits too).
inline ::testing::AssertionResult same_bits(double got, double want) {
    if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << (std::signbit(got) ? "" : "+") << got << ", want "
                                         << (std::signbit(want) ? "" : "+") << want;
}

// Another gauge publishing the APU state word in the shared block; the word as a signed
// state.
class ApuWriter {
public:
    bool ok() const { return word_.is_open(); }
    void set(int32_t state) { word_.set(static_cast<uint32_t>(state)); }
    int32_t get() const { return static_cast<int32_t>(word_.get()); }

private:
    SharedWord word_{"VexoAPU"};
};

// Loads the module, gives this process its own block namespace and removes the block at the
// end. With `start_gauge` the gauge is queried, installed and initialised in SetUp.
class EwdTest : public ::testing::Test {
protected:
    explicit EwdTest(bool start_gauge = true) : start_gauge_(start_gauge) {}

    static void SetUpTestSuite() {
        std::string ns = "ewdtest" + std::to_string(getpid());
        ASSERT_TRUE(platform_set_namespace(ns.c_str()));
        platform_remove_block("VexoAPU");
    }
    static void TearDownTestSuite() { platform_remove_block("VexoAPU"); }

    void SetUp() override {
        host = std::make_unique<host::PanelHost>(host::load_native_module(EWD_MODULE), vars);
        host->load();
        if (start_gauge_) start();
    }
    void TearDown() override {
        if (started_) host->stop();
        host->unload();
        host.reset();
    }

    void start() {
        host->start(0);
        started_ = true;
    }
    void stop() {
        host->stop();
        started_ = false;
    }
    host::Snapshot step() {
        host->step(0);
        return host->snapshot();
    }
    // The element at `pos` after one update with variable `token` set to `value`.
    host::ElementState show(int pos, int token, double value) {
        vars.set(token, value);
        return step().at(pos);
    }

    host::VariableTable vars;
    std::unique_ptr<host::PanelHost> host;

private:
    bool start_gauge_;
    bool started_ = false;
};

// The same, with the gauge loaded but not yet started.
class EwdUnstarted : public EwdTest {
protected:
    EwdUnstarted() : EwdTest(false) {}
};

}  // namespace ewd_test
