// Brenik_VSI, the vertical speed strip: the records the module's files share. Every element
// below the background reads host variable 65, the vertical speed in metres per second
// times 256.
#pragma once

#include "../contract/gauge.h"
#include "../contract/routines.h"  // before the ImportTable variable hides the type
#include "rules.h"
#include "units.h"

extern "C" {
GAUGE_EXPORT extern struct ImportTable ImportTable;
GAUGE_EXPORT extern struct Linkage Linkage;
}

extern GaugeHeader vs_header;
extern MouseRect vs_mouse[3];
extern FailureRecord vs_failures[4];

// The chain, root first (drawing order).
extern StaticImageElement vs_background;
extern IconElement vs_down_icon;
extern IconElement vs_up_icon;
extern StringElement vs_climb_green_text;
extern StringElement vs_climb_amber_text;
extern StringElement vs_descent_green_text;
extern StringElement vs_descent_amber_text;

// Pointer pictures (pointer_pictures.cpp).
double GAUGE_CALL vs_up_icon_callback(ModuleVar* source);
double GAUGE_CALL vs_down_icon_callback(ModuleVar* source);

// Readouts (readouts.cpp).
double GAUGE_CALL vs_climb_green_text_callback(double value);
double GAUGE_CALL vs_climb_amber_text_callback(double value);
double GAUGE_CALL vs_descent_green_text_callback(double value);
double GAUGE_CALL vs_descent_amber_text_callback(double value);
