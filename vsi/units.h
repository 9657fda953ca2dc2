// What Brenik_VSI's variable 65 stands for: the vertical speed in metres per second times
// 256. The gauge's callbacks scale by this, and hosts that feed the gauge convert a rate in
// feet per minute back with it.
#pragma once

// Feet per minute per raw unit of variable 65: 60 / 0.3048 / 256.
constexpr double VS_FPM_PER_UNIT = 0.7689468503937007;
