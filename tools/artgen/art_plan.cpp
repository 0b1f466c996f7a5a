// The art description: which panel, text, icon and scale goes where, placed against the control table.
// Build-time tool, single thread.
#include "art_plan.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/faceplate.h"

namespace kelvo::artgen {

// Interiors overlap only when each box starts before the other ends on both axes. For example,
// {0,0,10,10} and {10,0,5,5} give 10 < 10 false, so boxes that only share an edge do not
// intersect.
bool intersects(const Box& a, const Box& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// Edges may coincide, so a box contains itself.
bool contains(const Box& outer, const Box& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

Box box_of(const Control& c) { return {c.x, c.y, c.width, c.height}; }

// Grows on every side, so width and height gain twice the amount. For example, {5,5,10,4} grown by
// 2 becomes {3,3,14,8}; a negative amount shrinks the box.
Box grown(const Box& b, float by) { return {b.x - by, b.y - by, b.w + 2 * by, b.h + 2 * by}; }

std::string_view art_page_name(ArtPage page) {
    switch (page) {
        case ArtPage::Base: return "base";
        case ArtPage::Layer1: return "layer1";
        case ArtPage::Layer2: return "layer2";
        case ArtPage::Fx: return "fx";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

namespace {

// Maps the pages that carry controls to 0, 1 and 2 in the order Layer1, Layer2, Fx; controls_on
// compares these numbers with a control's page. Base gets -1.
int page_index(ArtPage page) {
    switch (page) {
        case ArtPage::Layer1: return 0;
        case ArtPage::Layer2: return 1;
        case ArtPage::Fx: return 2;
        case ArtPage::Base: break;
    }
    return -1;
}

// Font size in logical pixels and letter tracking in em, one pair per text role.
struct Style {
    float size;
    float tracking;
};
constexpr Style style_of(TextRole role) {
    switch (role) {
        case TextRole::Maker: return {9.0f, 0.22f};
        case TextRole::Brand: return {26.0f, 0.10f};
        case TextRole::Tagline: return {9.0f, 0.22f};
        case TextRole::Title: return {11.0f, 0.12f};
        case TextRole::Label: return {9.0f, 0.06f};
        case TextRole::Face: return {8.5f, 0.06f};
        case TextRole::Scale: return {7.5f, 0.02f};
    }
    // Reached only for a value outside the listed roles.
    return {9.0f, 0.0f};
}

// Gap between a control's edge and the ink of its label.
constexpr float GAP = 3.0f;
// Distance from a panel's top edge to its title's baseline when no switch sits beside the title.
constexpr float TITLE_BASELINE = 12.0f;
// How far a title starts in from a panel's left edge, and also how far its rule stops short of the
// right edge.
constexpr float TITLE_INSET = 8.0f;

// Builds one PagePlan by appending to its vectors in call order. Every position is taken from the
// control table through c(), and every text is measured at placement time. The measurer is held by
// reference, so it must outlive the Planner.
class Planner {
public:
    // The page is stored twice: page_ drives the id mapping in c(), and plan_.page is the plan's
    // own record.
    Planner(ArtPage page, const TextMeasure& measure) : measure_(measure), page_(page) { plan_.page = page; }

    // Moves the plan out, so it belongs at the end; the Planner's plan is left moved-from
    // afterwards.
    PagePlan take() { return std::move(plan_); }
    ArtPage page() const { return page_; }

    // A Layer 1 control id as seen on this page: the Layer 2 page shows the copies.
    const Control& c(ControlId l1) const {
        // Only ids 10 through 98 are redirected, and only on the Layer 2 page; the header's ids
        // and all other pages use the id as given.
        const ControlId id = page_ == ArtPage::Layer2 && l1 >= 10 && l1 <= 98 ? ctl::on_layer2(l1) : l1;
        return CONTROLS.at(id);
    }

    // Stores the pen origin and also the ink box, in page coordinates. The ink box is the pen plus
    // the measured offsets: left/top come from ink.left/ink.top and the size from right-left and
    // bottom-top.
    void text(TextRole role, std::string_view s, float x, float baseline, int owner = -1) {
        const Style st = style_of(role);
        const TextInk ink = measure_.measure(s, st.size, st.tracking);
        PrintedText t;
        t.text = std::string(s);
        t.role = role;
        t.size = st.size;
        t.tracking = st.tracking;
        t.x = x;
        t.baseline = baseline;
        t.ink = {x + ink.left, baseline + ink.top, ink.right - ink.left, ink.bottom - ink.top};
        t.owner = owner;
        plan_.texts.push_back(std::move(t));
    }
    TextInk ink(TextRole role, std::string_view s) const {
        const Style st = style_of(role);
        return measure_.measure(s, st.size, st.tracking);
    }
    // Cap height taken as 70% of the size; for a Title at 11 px that is 7.7 px.
    float cap(TextRole role) const { return style_of(role).size * 0.7f; }

    // Baselines land on whole logical pixels so that caps sit the same way on every row.
    void centred(TextRole role, std::string_view s, float cx, float baseline, int owner = -1) {
        const TextInk i = ink(role, s);
        // Centres the ink, not the advance, so side bearings and tracking do not shift the text
        // off centre.
        text(role, s, cx - (i.left + i.right) / 2, std::round(baseline), owner);
    }
    void above(ControlId id, std::string_view s) {
        const Control& k = c(id);
        // Puts the baseline so that the ink's lowest point sits GAP above the control's top edge.
        centred(TextRole::Label, s, k.x + k.width / 2, k.y - GAP - ink(TextRole::Label, s).bottom);
    }
    // Above a control, on the same baseline as the label above another (a row's labels share one line).
    void above_in_line_with(ControlId id, std::string_view s, ControlId other) {
        const Control& k = c(id);
        const Control& o = c(other);
        // The baseline comes from the other control's top, so a label over a taller or lower
        // control still shares its neighbours' line.
        centred(TextRole::Label, s, k.x + k.width / 2, o.y - GAP - ink(TextRole::Label, s).bottom);
    }
    void below(ControlId id, std::string_view s) {
        const Control& k = c(id);
        // ink.top is negative with y pointing down, so subtracting it brings the ink's top edge to
        // GAP below the control.
        centred(TextRole::Label, s, k.x + k.width / 2, k.y + k.height + GAP - ink(TextRole::Label, s).top);
    }
    float middle_baseline(const Control& k, TextRole role) const {
        // Centres the caps vertically on the control. For example, y=100, height=20 and a Label
        // cap of 6.3 give round(110 + 3.15) = 113.
        return std::round(k.y + k.height / 2 + cap(role) / 2);
    }
    void right_of(ControlId id, std::string_view s) {
        const Control& k = c(id);
        const TextInk i = ink(TextRole::Label, s);
        // Subtracting i.left lines the first glyph's ink, not the pen, up GAP to the right of the
        // control.
        text(TextRole::Label, s, k.x + k.width + GAP - i.left, middle_baseline(k, TextRole::Label));
    }
    void left_of(ControlId id, std::string_view s) {
        const Control& k = c(id);
        const TextInk i = ink(TextRole::Label, s);
        // The ink's right edge ends GAP before the control's left edge.
        text(TextRole::Label, s, k.x - GAP - i.right, middle_baseline(k, TextRole::Label));
    }
    // A group caption above a control, starting at its left edge.
    void caption(ControlId id, std::string_view s) {
        const Control& k = c(id);
        const TextInk i = ink(TextRole::Label, s);
        // Left-aligned by ink and rounded; the rounding would otherwise come from centred().
        text(TextRole::Label, s, k.x - i.left, std::round(k.y - GAP - i.bottom));
    }
    // A group caption centred over a span of x, with its baseline given.
    void caption_over(float x0, float x1, float baseline, std::string_view s) {
        centred(TextRole::Label, s, (x0 + x1) / 2, baseline);
    }
    // Radio buttons named one by one, to the right of each.
    void radios(ControlId first, std::initializer_list<std::string_view> names) {
        ControlId id = first;
        // Assumes the radio buttons have consecutive ids starting at first; the number of names
        // decides how many are labelled.
        for (std::string_view n : names) right_of(id++, n);
    }
    // Text printed on a control's own face (buttons and tabs), centred in [x + inset_left, right).
    void face(ControlId id, std::string_view s, float inset_left = 0) {
        const Control& k = c(id);
        // The centre of [x+inset, x+width) is x + inset + (width-inset)/2. For example, x=0,
        // width=100, inset=14 gives 57. The control id is recorded as owner, since Face text lies
        // inside its control.
        centred(TextRole::Face, s, k.x + inset_left + (k.width - inset_left) / 2,
                middle_baseline(k, TextRole::Face), static_cast<int>(k.id));
    }

    // A negative baseline or title_x means use the default TITLE_BASELINE or TITLE_INSET from the
    // box's top-left corner.
    void panel(Box box, std::string_view title, float baseline = -1, float title_x = -1) {
        plan_.panels.push_back({box});
        if (baseline < 0) baseline = box.y + TITLE_BASELINE;
        if (title_x < 0) title_x = box.x + TITLE_INSET;
        const TextInk i = ink(TextRole::Title, title);
        text(TextRole::Title, title, title_x - i.left, baseline);
        // The rule runs at mid cap height, from 7 px after the title's ink to TITLE_INSET before
        // the panel's right edge.
        const float rule_y = baseline - cap(TextRole::Title) / 2;
        const float rule_x0 = title_x + (i.right - i.left) + 7;
        const float rule_x1 = box.right() - TITLE_INSET;
        // A rule of 12 px or less is dropped, so a title that nearly fills its panel gets no rule
        // stub.
        if (rule_x1 - rule_x0 > 12) plan_.rules.push_back({rule_x0, rule_y, rule_x1, rule_y});
    }
    // A panel whose title follows its on switch.
    void panel_with_switch(Box box, std::string_view title, ControlId on) {
        const Control& k = c(on);
        // The title starts 5 px right of the switch and shares its vertical centre.
        panel(box, title, middle_baseline(k, TextRole::Title), k.x + k.width + 5);
    }

    void button(ControlId id, std::string_view s) {
        // The face box is recorded before the text, and both come from the same control rectangle.
        plan_.buttons.push_back(box_of(c(id)));
        face(id, s);
    }

    // Icons on one ring at the selector's step angles, clockwise from the lowest position. The diagonal
    // ones reach into the corners of the square rectangle, where nothing of the round knob is drawn.
    void icons_around(ControlId id, std::initializer_list<Icon> icons) {
        const Control& k = c(id);
        const float cx = k.x + k.width / 2, cy = k.y + k.height / 2;
        // The ring lies 10 px outside the knob's half-width; for a 40 px wide knob the radius is
        // 30.
        const float r = k.width / 2 + 10.0f;
        const int n = static_cast<int>(icons.size());
        int i = 0;
        for (Icon icon : icons) {
            // Angles are spread evenly from -135 to +135 degrees, with 0 straight up. Four icons
            // sit at -135, -45, 45 and 135 degrees; six sit 54 degrees apart.
            const double a = (-135.0 + 270.0 * i / (n - 1)) * M_PI / 180.0;
            const float ix = cx + static_cast<float>(r * std::sin(a));
            // sin gives x and -cos gives y in y-down coordinates, so rising angles move clockwise
            // on screen.
            const float iy = cy - static_cast<float>(r * std::cos(a));
            constexpr float W = 13, H = 8;
            // Each icon is a 13×8 box centred on its ring point.
            plan_.icons.push_back({icon, {ix - W / 2, iy - H / 2, W, H}, static_cast<int>(k.id)});
            ++i;
        }
    }

    void knob_scale(ControlId id) {
        const Control& k = c(id);
        const float r = k.width / 2;
        // Ticks run from 1.5 to 4.5 px outside the knob's radius, around its centre.
        plan_.knob_scales.push_back({k.x + r, k.y + k.height / 2, r + 1.5f, r + 4.5f, 11});
    }

    void meter(ControlId id, bool with_scale) {
        const Control& k = c(id);
        plan_.wells.push_back({box_of(k), WellKind::Meter});
        if (!with_scale) return;
        // The meter spans +6 dB at its top to -48 dB at its bottom.
        for (int db : {0, -12, -24, -36, -48}) {
            // The 54 dB span maps linearly onto the height. 0 dB lands 6/54 (a ninth) of the way
            // down and -48 dB at the bottom; with a height of 108, 0 dB falls 12 px below the top.
            const float y = k.y + k.height * static_cast<float>(6 - db) / 54.0f;
            plan_.ticks.push_back({k.x - 6, y, k.x - 2.5f, y});
            const std::string s = std::to_string(db);
            const TextInk i = ink(TextRole::Scale, s);
            // Numbers end 8 px left of the meter, beyond the tick that stops 2.5 px from it, and
            // are centred on the tick by half a cap.
            text(TextRole::Scale, s, k.x - 8 - i.right, y + cap(TextRole::Scale) / 2);
        }
    }

    void add_well(const Well& w) { plan_.wells.push_back(w); }
    void add_tab(ControlId id) { plan_.tabs.push_back(box_of(c(id))); }
    void add_tick(const Line& l) { plan_.ticks.push_back(l); }

private:
    const TextMeasure& measure_;
    ArtPage page_;
    PagePlan plan_;
};

void plan_header(Planner& p) {
    // The maker line's ink starts at x=19 and the tagline's ink ends at x=1041; the brand is
    // centred at 530, half of HEADER_BOX's 1060 width.
    p.text(TextRole::Maker, "ONDREL LABS", 19 - p.ink(TextRole::Maker, "ONDREL LABS").left, 27);
    p.centred(TextRole::Brand, "KELVO-2", 530, 37);
    const TextInk tag = p.ink(TextRole::Tagline, "POLYPHONIC SYNTHESIZER");
    p.text(TextRole::Tagline, "POLYPHONIC SYNTHESIZER", 1041 - tag.right, 27);

    p.add_well({box_of(p.c(ctl::PROGRAM)), WellKind::Display});
    p.button(ctl::BROWSE, "BROWSE");
    p.button(ctl::SAVE, "SAVE");
    p.button(ctl::SAVE_AS, "SAVE AS");
    p.button(ctl::COPY_LAYER, "COPY L1 TO L2");
    p.button(ctl::RESET_LAYER, "RESET LAYER");
    // The tab sprite lights a dot at the tab's left; the name sits to its right.
    constexpr float DOT_SPACE = 14;
    p.add_tab(ctl::TAB_L1);
    // DOT_SPACE keeps the name clear of the lit dot by centring it in what remains to its right.
    p.face(ctl::TAB_L1, "LAYER 1", DOT_SPACE);
    p.add_tab(ctl::TAB_L2);
    p.face(ctl::TAB_L2, "LAYER 2", DOT_SPACE);
    p.add_tab(ctl::TAB_FX);
    p.face(ctl::TAB_FX, "FX / GLOBAL", DOT_SPACE);
    p.right_of(ctl::LAYER2_ON, "LAYER 2 ON");
}

void plan_layer(Planner& p) {
    const bool layer2 = p.page() == ArtPage::Layer2;
    // Row 1: sources and filter.
    constexpr float R1 = 91, R1H = 149;
    p.panel({10, R1, 236, R1H}, "OSC 1");
    p.panel({250, R1, 239, R1H}, "OSC 2");
    p.panel({493, R1, 197, R1H}, "MIXER");
    p.panel({694, R1, 356, R1H}, "FILTER");
    // Each oscillator uses the six consecutive ids after its base: wave selector, OCT, SEMI, FINE,
    // PW and FREE.
    for (ControlId base : {ControlId{14}, ControlId{20}}) {
        p.icons_around(base, {Icon::Sine, Icon::Triangle, Icon::SawUp, Icon::Pulse});
        // The WAVE selector's label follows OCT's line, since the selector's ring of icons would
        // otherwise push it higher.
        p.above_in_line_with(base, "WAVE", base + 1);
        p.above(base + 1, "OCT");
        p.above(base + 2, "SEMI");
        p.above(base + 3, "FINE");
        p.above(base + 4, "PW");
        p.right_of(base + 5, "FREE");
    }
    p.above(26, "OSC1");
    p.above(27, "OSC2");
    p.above(28, "SUB");
    p.above(29, "NOISE");
    p.above(30, "WHITE");
    p.below(30, "PINK");
    p.caption(31, "MODE");
    p.radios(31, {"LP", "HP", "BP", "NOTCH"});
    p.above(35, "12");
    p.below(35, "24");
    p.above(36, "HPF");
    p.above(37, "CUTOFF");
    p.right_of(38, "TUNED");
    p.above(39, "KEY");
    p.above(40, "RESO");
    p.above(41, "DRIVE");

    // Row 2: modulators.
    constexpr float R2 = 244, R2H = 149;
    p.panel({10, R2, 308, R2H}, "LFO 1");
    p.panel({322, R2, 214, R2H}, "LFO 2");
    p.panel({540, R2, 253, R2H}, "ENV 1");
    p.panel({797, R2, 253, R2H}, "ENV 2");
    const auto LFO_ICONS = {Icon::Sine, Icon::Triangle, Icon::SawUp, Icon::SawDown, Icon::Square,
                            Icon::SampleHold};
    p.icons_around(42, LFO_ICONS);
    p.above_in_line_with(42, "SHAPE", 43);
    p.above(43, "RATE");
    p.right_of(44, "SYNC");
    p.above(45, "DELAY");
    p.above(46, "FADE");
    p.right_of(47, "FREE");
    p.icons_around(48, LFO_ICONS);
    p.above_in_line_with(48, "SHAPE", 49);
    p.above(49, "RATE");
    p.right_of(50, "SYNC");
    // Printed only on the Layer 2 page, which is the only page this label appears on.
    if (layer2) p.right_of(ctl::LFO2_LINK, "LINK");
    // Each envelope takes five consecutive ids, with the curve switch's two labels above and below
    // it.
    for (ControlId base : {ControlId{51}, ControlId{56}}) {
        p.above(base, "A");
        p.above(base + 1, "D");
        p.above(base + 2, "S");
        p.above(base + 3, "R");
        p.above(base + 4, "LIN");
        p.below(base + 4, "EXP");
    }

    // Row 3: voice, scope, arpeggiator, layer.
    constexpr float R3 = 397;
    p.panel({10, R3, 526, 178}, "VOICE");
    p.caption(61, "WIDTH");
    p.radios(61, {"1", "2", "4", "8", "16", "32"});
    p.left_of(67, "POLY");
    p.right_of(67, "SOLO");
    p.right_of(68, "LEGATO");
    p.above(69, "DETUNE");
    p.above(70, "GLIDE");
    p.above(71, "SPREAD");
    p.above(72, "PHASE");
    p.caption(73, "DISTRIB");
    p.radios(73, {"LIN", "GEO", "RND"});
    p.caption(76, "CROSS MOD");
    p.radios(76, {"OFF", "SYNC", "FM", "RING 1", "RING 2"});
    p.above(81, "FM AMT");
    p.button(13, "RANDOM");
    p.button(12, "MOD MATRIX");

    p.panel({540, R3, 411, 79}, "SCOPE");
    const Control& scope = p.c(10);
    p.add_well({box_of(scope), WellKind::Scope});
    // Full scale at the screen's top and bottom edges, zero in the middle.
    for (float y : {scope.y, scope.y + scope.height}) {
        const TextInk i = p.ink(TextRole::Scale, "0 dB");
        p.text(TextRole::Scale, "0 dB", scope.x + scope.width + 7 - i.left,
               std::round(y + p.cap(TextRole::Scale) / 2));
    }

    p.panel_with_switch({540, 480, 411, 95}, "ARPEGGIATOR", 85);
    p.caption(86, "MODE");
    p.radios(86, {"UP", "DOWN", "UP/DOWN", "RANDOM", "PLAYED"});
    p.caption(91, "OCTAVES");
    p.radios(91, {"1", "2", "3", "4"});
    p.right_of(95, "HOLD");
    p.below(96, "RATE");
    p.below(97, "GATE");
    p.below(98, "SWING");
    // Only the arpeggiator's three knobs get tick scales; the other knobs in this row do not.
    for (ControlId k : {ControlId{96}, ControlId{97}, ControlId{98}}) p.knob_scale(k);

    p.panel({955, R3, 95, 178}, "LAYER");
    p.meter(11, false);
    p.above(82, "LEVEL");
    p.below(83, "PAN");
    p.below(84, "DETUNE");
    p.knob_scale(83);
    p.knob_scale(84);
}

void plan_fx(Planner& p) {
    constexpr float R1 = 91, R1H = 241;
    // The MIXER and MASTER titles borrow the dynamics switch's baseline, so all three titles in
    // the row share one line.
    const float title_baseline = p.middle_baseline(p.c(205), TextRole::Title);
    p.panel({10, R1, 330, R1H}, "MIXER", title_baseline);
    p.panel_with_switch({344, R1, 385, R1H}, "DYNAMICS", 205);
    p.panel({733, R1, 317, R1H}, "MASTER", title_baseline);

    const char* layer_names[] = {"LAYER 1", "LAYER 2"};
    for (int l = 0; l < 2; ++l) {
        // Per layer: meters 189 and 190, and four controls starting at 197 and 201.
        const ControlId meter = static_cast<ControlId>(189 + l);
        const ControlId base = static_cast<ControlId>(197 + 4 * l);
        const Control& m = p.c(meter);
        const Control& knob = p.c(base + 1);
        // The caption spans from the meter's left edge to the pan knob's right edge, on a fixed
        // baseline.
        p.caption_over(m.x, knob.x + knob.width, 126, layer_names[l]);
        p.meter(meter, true);
        p.above(base, "LEVEL");
        p.below(base + 1, "PAN");
        p.below(base + 2, "DETUNE");
        p.right_of(base + 3, "MUTE");
        p.knob_scale(base + 1);
        p.knob_scale(base + 2);
    }
    p.above_in_line_with(195, "SPLIT PT", 197);
    p.right_of(196, "SPLIT");

    // Meters start lower than the faders beside them; their names stay on the faders' line.
    p.meter(191, true);
    p.above_in_line_with(191, "IN", 212);
    const char* dyn[] = {"THRESH", "RATIO", "ATK", "REL", "MKUP", "DRIVE"};
    for (int i = 0; i < 6; ++i) {
        p.below(static_cast<ControlId>(206 + i), dyn[i]);
        p.knob_scale(static_cast<ControlId>(206 + i));
    }
    p.above(212, "MIX");
    p.meter(192, false);
    p.above_in_line_with(192, "GR", 212);
    p.meter(193, false);
    p.above_in_line_with(193, "OUT", 212);

    p.above(213, "TUNE");
    p.above(214, "VOLUME");
    p.above(215, "DRIFT");
    p.meter(194, true);
    p.above_in_line_with(194, "OUT", 213);
    p.left_of(216, "QUALITY");
    p.radios(216, {"STANDARD", "HIGH"});
    p.right_of(218, "LIMIT");

    constexpr float R2 = 336, R2H = 239;
    p.panel_with_switch({10, R2, 330, R2H}, "PHASER", 219);
    p.panel_with_switch({344, R2, 216, R2H}, "CHORUS", 225);
    p.panel_with_switch({564, R2, 216, R2H}, "DELAY", 229);
    p.panel_with_switch({784, R2, 266, R2H}, "REVERB", 235);
    const char* phaser[] = {"RATE", "DEPTH", "FB", "STEREO", "MIX"};
    for (int i = 0; i < 5; ++i) p.above(static_cast<ControlId>(220 + i), phaser[i]);
    p.above(226, "RATE");
    p.above(227, "DEPTH");
    p.above(228, "MIX");
    p.above(230, "TIME");
    p.right_of(231, "SYNC");
    p.above_in_line_with(232, "FB", 230);  // the delay's faders stand at two heights; one line of names
    p.above(233, "MIX");
    p.right_of(234, "PING-PONG");
    p.above(236, "SIZE");
    p.above(237, "DECAY");
    p.above(238, "DAMP");
    p.above(239, "MIX");
}

}  // namespace

PagePlan plan_page(ArtPage page, const TextMeasure& measure) {
    Planner p(page, measure);
    plan_header(p);
    // Every page gets the header; Base gets nothing more, and both layer pages share one layout
    // whose ids c() translates.
    if (page == ArtPage::Layer1 || page == ArtPage::Layer2) plan_layer(p);
    if (page == ArtPage::Fx) plan_fx(p);
    return p.take();
}

std::vector<const Control*> controls_on(ArtPage page) {
    const int index = page_index(page);
    std::vector<const Control*> out;
    for (const Control& c : CONTROLS) {
        // Controls with no page (the header's) appear on every page, others only on their own. The
        // pointers refer to CONTROLS entries.
        if (!c.has_page || static_cast<int>(c.page) == index) out.push_back(&c);
    }
    return out;
}

}  // namespace kelvo::artgen
