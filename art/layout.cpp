/*
 * Loads a built gauge module into a panel host, copies its element tree into a flat list and picks
 * the layout's parts from that list by position. The enums name those positions, so they must
 * follow the order in which the host walks the tree. read_tree checks the number and the types of
 * elements before anything is picked, and elements of one type are told apart by position alone.
 */
#include "art/layout.h"

#include <stdexcept>

#include "host/native_module.h"
#include "host/panel_host.h"

namespace art {
namespace {

// The display's elements in drawing order, each engine 2 twin before its engine 1 one.
enum EwdElement {
    // kEwdElements comes last and so equals the number of elements, 23. It sizes the type table
    // and is the count the tree must have; a new element needs its entry in both places.
    kBackground, kThrustLimit, kFlapPicture, kFob, kFf2, kFf1, kN2_2, kN2_1, kEgtText2,
    kEgtText1, kN1Text2, kN1Text1, kRev2, kRev1, kTla2, kTla1, kEgtNeedle2, kEgtNeedle1,
    kN1Needle2, kN1Needle1, kParkBrake, kApu, kFlapLabel, kEwdElements
};

constexpr int kEwdTypes[kEwdElements] = {
    ELEMENT_STATIC_IMAGE, ELEMENT_STRING, ELEMENT_ICON,   ELEMENT_STRING, ELEMENT_STRING,
    ELEMENT_STRING,       ELEMENT_STRING, ELEMENT_STRING, ELEMENT_STRING, ELEMENT_STRING,
    ELEMENT_STRING,       ELEMENT_STRING, ELEMENT_ICON,   ELEMENT_ICON,   ELEMENT_NEEDLE,
    ELEMENT_NEEDLE,       ELEMENT_NEEDLE, ELEMENT_NEEDLE, ELEMENT_NEEDLE, ELEMENT_NEEDLE,
    ELEMENT_ICON,         ELEMENT_ICON,   ELEMENT_ICON};

// Only the first three elements are used and named, but the whole tree must have seven.
enum VsiElement { kStrip, kDown, kUp, kVsiElements = 7 };

// Fills the list in walk order, so that index i is the element the enums call i. The first `typed`
// entries are checked against types, which must not exceed count. The variable table is declared
// before the panel and therefore outlives it.
std::vector<host::ElementRecord> read_tree(const std::string& path, size_t count,
                                           const int* types, size_t typed) {
    host::VariableTable vars;
    host::PanelHost panel(host::load_native_module(path), vars);
    std::vector<host::ElementRecord> out;
    for (host::Ref e : panel.walk()) out.push_back(panel.backend().read_element(e));
    // Must come before the type check, which indexes the list up to `typed` without looking at its
    // size.
    if (out.size() != count)
        throw std::runtime_error(path + ": " + std::to_string(out.size()) + " elements, not " +
                                 std::to_string(count));
    for (size_t i = 0; i < typed; ++i)
        if (out[i].type != types[i])
            throw std::runtime_error(path + ": element " + std::to_string(i) + " is a " +
                                     element_kind_name(out[i].type) + ", not a " +
                                     element_kind_name(types[i]));
    return out;
}

// Does not check the number of points; ewd_layout_from_module does that for all its needles at
// once, where the path is at hand for the message.
Needle needle(const host::ElementRecord& r) {
    Needle n{r.resource_id, r.x, r.y, r.origin_x, r.origin_y, {}};
    for (const host::PointRec& p : r.points) n.points.push_back({p.x, p.y, p.value});
    return n;
}

Box box(const host::ElementRecord& r) { return {r.x, r.y, r.width, r.height}; }

Icon icon(const host::ElementRecord& r) { return {r.resource_id, r.picture_count, r.x, r.y}; }

}  // namespace

// The tree lists engine 2 before engine 1 while the layout's arrays start with engine 1, so each
// pair is assigned by name and not copied in tree order.
EwdLayout ewd_layout_from_module(const std::string& path) {
    auto e = read_tree(path, kEwdElements, kEwdTypes, kEwdElements);
    EwdLayout l;
    l.background_id = e[kBackground].resource_id;
    l.n1[0] = needle(e[kN1Needle1]);
    l.n1[1] = needle(e[kN1Needle2]);
    l.egt[0] = needle(e[kEgtNeedle1]);
    l.egt[1] = needle(e[kEgtNeedle2]);
    l.tla[0] = needle(e[kTla1]);
    l.tla[1] = needle(e[kTla2]);
    l.n1_text[0] = box(e[kN1Text1]);
    l.n1_text[1] = box(e[kN1Text2]);
    l.egt_text[0] = box(e[kEgtText1]);
    l.egt_text[1] = box(e[kEgtText2]);
    l.n2_text[0] = box(e[kN2_1]);
    l.n2_text[1] = box(e[kN2_2]);
    l.ff_text[0] = box(e[kFf1]);
    l.ff_text[1] = box(e[kFf2]);
    l.thrust_limit_text = box(e[kThrustLimit]);
    l.fob_text = box(e[kFob]);
    l.rev[0] = icon(e[kRev1]);
    l.rev[1] = icon(e[kRev2]);
    l.flap_picture = icon(e[kFlapPicture]);
    l.flap_label = icon(e[kFlapLabel]);
    l.apu = icon(e[kApu]);
    l.park_brake = icon(e[kParkBrake]);
    // Goes through pointers so that the needles and their point lists are not copied. A new needle
    // in the layout has to be added here to be checked.
    for (const Needle* n : {&l.n1[0], &l.n1[1], &l.egt[0], &l.egt[1], &l.tla[0], &l.tla[1]})
        if (n->points.size() < 2)
            throw std::runtime_error(path + ": a needle has fewer than two calibration points");
    return l;
}

VsiLayout vsi_layout_from_module(const std::string& path) {
    const int types[] = {ELEMENT_STATIC_IMAGE, ELEMENT_ICON, ELEMENT_ICON};
    // Types are checked for the three named elements only; the other four just count towards the
    // total.
    auto e = read_tree(path, kVsiElements, types, 3);
    VsiLayout l;
    l.background_id = e[kStrip].resource_id;
    l.up = icon(e[kUp]);
    l.down = icon(e[kDown]);
    return l;
}

}  // namespace art
