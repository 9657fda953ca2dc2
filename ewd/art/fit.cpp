// Where Tolmar_EWD's pictures go; see fit.h.
#include "fit.h"

#include "../ewd.h"
#include "registry/gauge.h"

// Gathers into one EwdLayout what the drawing code needs to place its pictures, reading the
// module's element records and the gauge's description afresh on each call, so a place or picture
// identifier is changed in those records and not here.
const registry::Gauge& ewd_description();

namespace art {

EwdLayout ewd_layout() {
    EwdLayout l;
    l.background_id = ewd_background.header.resource_id;
    // The size comes from the description, not from an element record; background() sizes its
    // canvas by it, so with a width of 189 the horizontal divider ends at column 189 - 3 = 186.
    l.width = ewd_description().width;
    l.height = ewd_description().height;
    l.n1[0] = needle_of(n1_needle_1);
    l.n1[1] = needle_of(n1_needle_2);
    l.egt[0] = needle_of(egt_needle_1);
    l.egt[1] = needle_of(egt_needle_2);
    l.tla[0] = needle_of(tla_needle_1);
    l.tla[1] = needle_of(tla_needle_2);
    l.n1_text[0] = box_of(n1_text_1);
    l.n1_text[1] = box_of(n1_text_2);
    l.egt_text[0] = box_of(egt_text_1);
    l.egt_text[1] = box_of(egt_text_2);
    l.n2_text[0] = box_of(n2_text_1);
    l.n2_text[1] = box_of(n2_text_2);
    l.ff_text[0] = box_of(ff_text_1);
    l.ff_text[1] = box_of(ff_text_2);
    l.thrust_limit_text = box_of(thrust_limit_text);
    l.fob_text = box_of(fob_text);
    l.rev[0] = icon_of(rev_icon_1);
    l.rev[1] = icon_of(rev_icon_2);
    l.flap_picture = icon_of(flap_picture_icon);
    l.flap_label = icon_of(flap_label_icon);
    l.apu = icon_of(apu_icon);
    l.park_brake = icon_of(park_brake_icon);
    return l;
}

}  // namespace art
