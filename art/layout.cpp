#include "layout.h"

#include <stdexcept>

#include "native_module.h"
#include "panel_host.h"

namespace art {
namespace {

enum ElementType { kStatic = 0, kNeedle = 1, kString = 2, kIcon = 4 };

// The display's elements in drawing order, each engine 2 twin before its engine 1 one.
enum EwdElement {
    kBackground, kThrustLimit, kFlapPicture, kFob, kFf2, kFf1, kN2_2, kN2_1, kEgtText2,
    kEgtText1, kN1Text2, kN1Text1, kRev2, kRev1, kTla2, kTla1, kEgtNeedle2, kEgtNeedle1,
    kN1Needle2, kN1Needle1, kParkBrake, kApu, kFlapLabel, kEwdElements
};

constexpr int kEwdTypes[kEwdElements] = {
    kStatic, kString, kIcon, kString, kString, kString, kString, kString, kString, kString,
    kString, kString, kIcon, kIcon, kNeedle, kNeedle, kNeedle, kNeedle, kNeedle, kNeedle,
    kIcon, kIcon, kIcon};

enum VsiElement { kStrip, kDown, kUp, kVsiElements = 7 };

std::vector<host::ElementRecord> read_tree(const std::string& path, size_t count,
                                           const int* types, size_t typed) {
    host::VariableTable vars;
    host::PanelHost panel(host::load_native_module(path), vars);
    std::vector<host::ElementRecord> out;
    for (host::Ref e : panel.walk()) out.push_back(panel.backend().read_element(e));
    if (out.size() != count)
        throw std::runtime_error(path + ": " + std::to_string(out.size()) + " elements, not " +
                                 std::to_string(count));
    for (size_t i = 0; i < typed; ++i)
        if (out[i].type != types[i])
            throw std::runtime_error(path + ": element " + std::to_string(i) + " has type " +
                                     std::to_string(out[i].type) + ", not " +
                                     std::to_string(types[i]));
    return out;
}

Needle needle(const host::ElementRecord& r) {
    Needle n{r.resource_id, r.x, r.y, r.origin_x, r.origin_y, {}};
    for (const host::PointRec& p : r.points) n.points.push_back({p.x, p.y, p.value});
    return n;
}

Box box(const host::ElementRecord& r) { return {r.x, r.y, r.width, r.height}; }

Icon icon(const host::ElementRecord& r) { return {r.resource_id, r.picture_count, r.x, r.y}; }

}  // namespace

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
    for (const Needle* n : {&l.n1[0], &l.n1[1], &l.egt[0], &l.egt[1], &l.tla[0], &l.tla[1]})
        if (n->points.size() < 2)
            throw std::runtime_error(path + ": a needle has fewer than two calibration points");
    return l;
}

VsiLayout vsi_layout_from_module(const std::string& path) {
    const int types[] = {kStatic, kIcon, kIcon};
    auto e = read_tree(path, kVsiElements, types, 3);
    VsiLayout l;
    l.background_id = e[kStrip].resource_id;
    l.up = icon(e[kUp]);
    l.down = icon(e[kDown]);
    return l;
}

EwdLayout ewd_layout_declared() {
    EwdLayout l;
    l.background_id = 255;
    for (int i = 0; i < 2; ++i) {
        const int dx = 56 * i;
        l.n1[i] = {4112, 28 + dx, 27, 0, 0,
                   {{13 + dx, 33, 0}, {18 + dx, 10, 50}, {42 + dx, 13, 100}, {45 + dx, 25, 112}}};
        l.egt[i] = {4128, 29 + 55 * i, 66, 0, 0,
                    {{18 + dx, 79, 0}, {17 + dx, 56, 500}, {43 + dx, 61, 1000}}};
        l.tla[i] = {4160, 28 + dx, 24, 0, 3,
                    {{9 + dx, 20, 0}, {22 + dx, 7, 50}, {42 + dx, 13, 90}, {45 + dx, 25, 100}}};
        l.n1_text[i] = {17 + dx, 31, 28, 10};
        l.egt_text[i] = {22 + dx, 72, 21, 10};
        l.n2_text[i] = {6 + 69 * i, 91, 28, 10};
        l.ff_text[i] = {6 + 69 * i, 111, 28, 10};
        l.rev[i] = {4144, 1, 29 + dx, 19};
    }
    l.thrust_limit_text = {132, 24, 20, 9};
    l.fob_text = {140, 55, 25, 9};
    l.flap_picture = {8192, 43, 125, 84};
    l.flap_label = {8448, 11, 125, 84};
    l.apu = {4176, 2, 123, 142};
    l.park_brake = {4192, 1, 123, 134};
    return l;
}

VsiLayout vsi_layout_declared() {
    VsiLayout l;
    l.background_id = 4096;
    l.up = {8189, 28, 0, 1};
    l.down = {12285, 28, 0, 59};
    return l;
}

}  // namespace art
