// Where Tolmar_EWD's pictures go: its elements' places, text boxes, needle pivots and
// calibration points, and picture identifiers, read from the display's own records by name.
#pragma once

#include "art/elements.h"

namespace art {

// Index 0 is engine 1, the left column.
struct EwdLayout {
    int background_id = 0;
    int width = 0, height = 0;
    Needle n1[2], egt[2], tla[2];
    Box n1_text[2], egt_text[2], n2_text[2], ff_text[2];
    Box thrust_limit_text, fob_text;
    Icon rev[2], flap_picture, flap_label, apu, park_brake;
};

EwdLayout ewd_layout();

}  // namespace art
