// Tolmar_EWD, the engine and warning display: the records that more than one file of the
// module reaches (the element tree of layout.cpp, the frame of module.cpp) and the element
// callbacks the tree names.
#pragma once

#include "../contract/gauge.h"
#include "../platform/win32.h"

extern "C" {
GAUGE_EXPORT extern struct ImportTable ImportTable;
GAUGE_EXPORT extern struct Linkage Linkage;
}

// Gauge header, mouse list and the one failure list every element shares.
extern GaugeHeader ewd_header;
extern MouseRect ewd_mouse[3];
extern FailureRecord ewd_failures[2];

// The element list of the header (the background, then null) and the chain below it, in
// drawing order.
extern ElementHeader* ewd_elements[2];
extern StaticImageElement ewd_background;
extern StringElement thrust_limit_text;
extern IconElement flap_picture_icon;
extern StringElement fob_text;
extern StringElement ff_text_2;
extern StringElement ff_text_1;
extern StringElement n2_text_2;
extern StringElement n2_text_1;
extern StringElement egt_text_2;
extern StringElement egt_text_1;
extern StringElement n1_text_2;
extern StringElement n1_text_1;
extern IconElement rev_icon_2;
extern IconElement rev_icon_1;
extern NeedleElement tla_needle_2;
extern NeedleElement tla_needle_1;
extern NeedleElement egt_needle_2;
extern NeedleElement egt_needle_1;
extern NeedleElement n1_needle_2;
extern NeedleElement n1_needle_1;
extern IconElement park_brake_icon;
extern IconElement apu_icon;
extern IconElement flap_label_icon;

// Module-level variables, bound at initialize and looked up after every element-list
// update: variable 1 (copied into the APU memo's source) and 329, the flap and slat
// surfaces' position as of the previous update.
extern ModuleVar module_var_1;
extern ModuleVar flap_position_var;

// The named shared-memory block "VexoAPU" in which another gauge publishes the APU state
// word. Both fields are null while no block is held.
struct ApuLink {
    HANDLE mapping;  // handle of the block, null when creating it failed
    void* view;      // the block in our address space, null when mapping failed
};
extern ApuLink apu_link;

inline HostServices* ewd_host() { return ImportTable.entries[0].services; }

// Engine readouts (engine_needles.cpp, thrust_lever.cpp, engine_texts.cpp).
double GAUGE_CALL n1_needle_callback_1(ModuleVar* source);
double GAUGE_CALL n1_needle_callback_2(ModuleVar* source);
double GAUGE_CALL egt_needle_callback_1(ModuleVar* source);
double GAUGE_CALL egt_needle_callback_2(ModuleVar* source);
double GAUGE_CALL tla_needle_callback_1(ModuleVar* source);
double GAUGE_CALL tla_needle_callback_2(ModuleVar* source);
double GAUGE_CALL rev_icon_callback_1(ModuleVar* source);
double GAUGE_CALL rev_icon_callback_2(ModuleVar* source);
double GAUGE_CALL n1_text_callback_1(double value);
double GAUGE_CALL n1_text_callback_2(double value);
double GAUGE_CALL egt_text_callback_1(double value);
double GAUGE_CALL egt_text_callback_2(double value);
double GAUGE_CALL n2_text_callback_1(double value);
double GAUGE_CALL n2_text_callback_2(double value);
double GAUGE_CALL ff_text_callback_1(double value);
double GAUGE_CALL ff_text_callback_2(double value);

// Flap, fuel and status (flaps.cpp, fuel_on_board.cpp, thrust_limit.cpp, memos.cpp).
double GAUGE_CALL flap_picture_callback(ModuleVar* source);
double GAUGE_CALL flap_label_callback(ModuleVar* source);
double GAUGE_CALL fob_text_callback(double value);
double GAUGE_CALL thrust_limit_text_callback(double value);
double GAUGE_CALL apu_icon_callback(ModuleVar* source);
double GAUGE_CALL park_brake_icon_callback(ModuleVar* source);
