// The printed art against the control table: panels carry every control, no text covers a control or another
// text, every control has its label, and printed text stays legible.
#include "art_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "app/faceplate.h"
#include "canvas.h"
#include "palette.h"

namespace kelvo::artgen {
namespace {

// Loads the font at KELVO_FONT once, on first use. Every plan in these tests is laid out with this
// one Typeface.
const Typeface& typeface() {
    static const Typeface t(KELVO_FONT);
    return t;
}

// Gives "(x, y, w x h)" for failure messages.
std::string describe(const Box& b) {
    std::ostringstream s;
    s << "(" << b.x << ", " << b.y << ", " << b.w << " x " << b.h << ")";
    return s.str();
}

// Runs once for each page in ART_PAGES. Each test rebuilds its plan and its control list from the
// page parameter.
class PagePlanTest : public testing::TestWithParam<ArtPage> {
protected:
    PagePlan plan = plan_page(GetParam(), typeface());
    std::vector<const Control*> controls = controls_on(GetParam());
};

TEST_P(PagePlanTest, EveryControlSitsOnItsDrawnPanel) {
    for (const Control* c : controls) {
        SCOPED_TRACE(c->name);
        const Box b = box_of(*c);
        // A control with no page belongs to the header, so it must fit inside HEADER_BOX rather
        // than on a panel.
        if (!c->has_page) {
            EXPECT_TRUE(contains(HEADER_BOX, b));
            continue;
        }
        bool on_panel = false;
        // A control passes only if a single panel wholly contains it, so one that straddles two
        // panels fails.
        for (const Panel& p : plan.panels) on_panel = on_panel || contains(p.box, b);
        EXPECT_TRUE(on_panel) << describe(b) << " lies on no panel";
    }
    for (const Panel& p : plan.panels) EXPECT_TRUE(contains(PAGE_AREA, p.box)) << describe(p.box);
    // Checks each pair of panels once (j > i).
    for (std::size_t i = 0; i < plan.panels.size(); ++i) {
        for (std::size_t j = i + 1; j < plan.panels.size(); ++j) {
            EXPECT_FALSE(intersects(plan.panels[i].box, plan.panels[j].box))
                << describe(plan.panels[i].box) << " and " << describe(plan.panels[j].box);
        }
    }
}

TEST_P(PagePlanTest, NoTextCoversAControlOrAnotherText) {
    for (std::size_t i = 0; i < plan.texts.size(); ++i) {
        const PrintedText& t = plan.texts[i];
        SCOPED_TRACE("\"" + t.text + "\" at " + describe(t.ink));
        for (const Control* c : controls) {
            // A control's own text (owner equal to its id) is printed on its face, so it must lie
            // inside the control instead of keeping clear of it.
            if (static_cast<int>(c->id) == t.owner) {
                EXPECT_TRUE(contains(box_of(*c), t.ink)) << "overflows the face of " << c->name;
            } else {
                EXPECT_FALSE(intersects(t.ink, box_of(*c))) << "covers " << c->name;
            }
        }
        for (std::size_t j = i + 1; j < plan.texts.size(); ++j) {
            EXPECT_FALSE(intersects(t.ink, plan.texts[j].ink)) << "overlaps \"" << plan.texts[j].text << "\"";
        }
        // Icons and knob scales are printed too: text keeps clear of them.
        for (const IconArt& icon : plan.icons) EXPECT_FALSE(intersects(t.ink, icon.box)) << "covers an icon";
        for (const KnobScale& k : plan.knob_scales) {
            // ends_y lies r_out·cos 45° ≈ 0.707·r_out below the centre. With cy 100 and r_out 20,
            // the checked box runs from y 80 to about 114.1, and text may sit below that.
            const Box ring{k.cx - k.r_out, k.cy - k.r_out, 2 * k.r_out, 2 * k.r_out};
            // The ring's lower quarter is open: only the part above the sweep's ends counts.
            const float ends_y = k.cy + k.r_out * static_cast<float>(std::cos(M_PI / 4));
            const Box swept{ring.x, ring.y, ring.w, ends_y - ring.y};
            EXPECT_FALSE(intersects(t.ink, swept)) << "covers a knob scale";
        }
        // Text must lie wholly in the header or wholly inside one panel.
        const bool in_header = contains(HEADER_BOX, t.ink);
        bool in_panel = false;
        for (const Panel& p : plan.panels) in_panel = in_panel || contains(p.box, t.ink);
        EXPECT_TRUE(in_header || in_panel) << "lies off the panels";
    }
}

TEST_P(PagePlanTest, IconsAndScalesKeepOffTheControls) {
    for (const Control* c : controls) {
        SCOPED_TRACE(c->name);
        for (const IconArt& icon : plan.icons) {
            // Another control's icon must stay off the whole rectangle of this control.
            if (icon.owner != static_cast<int>(c->id)) {
                EXPECT_FALSE(intersects(icon.box, box_of(*c))) << describe(icon.box);
                continue;
            }
            // Its own selector: the icon stays clear of the round body inscribed in the rectangle.
            const float cx = c->x + c->width / 2, cy = c->y + c->height / 2;
            // (nx, ny) is the point of the icon box nearest the control's centre. Take a 40-wide
            // selector centred at (100, 100): an icon box from x 122 lies 22 away, which is more
            // than 20 + 1, so it passes.
            const float nx = std::clamp(cx, icon.box.x, icon.box.right());
            const float ny = std::clamp(cy, icon.box.y, icon.box.bottom());
            EXPECT_GT(std::hypot(nx - cx, ny - cy), c->width / 2 + 1) << describe(icon.box);
        }
        // No two icons may overlap.
        for (std::size_t i = 0; i < plan.icons.size(); ++i) {
            for (std::size_t j = i + 1; j < plan.icons.size(); ++j) {
                EXPECT_FALSE(intersects(plan.icons[i].box, plan.icons[j].box));
            }
        }
        for (const KnobScale& k : plan.knob_scales) {
            // A scale belongs to the control whose centre lies within 0.01 of the scale's centre,
            // and that control is exempt from the check.
            const bool own = std::abs(c->x + c->width / 2 - k.cx) < 0.01f && std::abs(c->y + c->height / 2 - k.cy) < 0.01f;
            if (own) continue;
            const Box ring{k.cx - k.r_out, k.cy - k.r_out, 2 * k.r_out, 2 * k.r_out};
            EXPECT_FALSE(intersects(ring, box_of(*c))) << "a knob scale runs under it";
        }
    }
}

// Every control a musician sets is named on the panel: a text within a few pixels of its rectangle (an on
// switch beside a panel's title is named by the title; a selector's name sits beyond its ring of icons).
TEST_P(PagePlanTest, EveryControlHasItsLabelBesideIt) {
    for (const Control* c : controls) {
        // Controls without a skin, and tabs, need no printed name.
        if (!c->skin || c->kind == ControlKind::Tab) continue;
        SCOPED_TRACE(c->name);
        bool ringed = false;
        for (const IconArt& icon : plan.icons) ringed = ringed || icon.owner == static_cast<int>(c->id);
        // A selector ringed by icons gets a 20 px margin, because its name sits beyond the icons.
        // Other controls get 8 px.
        const Box near = grown(box_of(*c), ringed ? 20.0f : 8.0f);
        bool named = false;
        for (const PrintedText& t : plan.texts) {
            // Only label and title texts count as names, so a scale reading beside a control does
            // not.
            const bool names = t.role == TextRole::Label || t.role == TextRole::Title;
            named = named || (names && intersects(t.ink, near));
        }
        EXPECT_TRUE(named);
    }
}

TEST_P(PagePlanTest, TextIsLargeEnoughAndStandsOutFromItsPanel) {
    // Relative luminance and contrast ratio as used for legibility of text on a background.
    auto lum = [](Rgba c) {
        // Linearises an sRGB channel given as 0–1: a straight line up to 0.03928, and a 2.4 power
        // curve above it.
        auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
    };
    auto contrast = [&](Rgba a, Rgba b) {
        const double x = lum(a), y = lum(b);
        // The ratio runs from 1, for two equal colours, to 21, for black on white.
        return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
    };
    for (const PrintedText& t : plan.texts) {
        SCOPED_TRACE(t.text);
        EXPECT_GE(t.size, 7.0f);
        EXPECT_GE(t.ink.h, 4.5f) << "ink shorter than the smallest cap height";
    }
    // Checks each text colour against the panel and header tops. The face colour is checked
    // against the button top.
    for (Rgba text : {palette::LABEL, palette::TITLE, palette::SCALE}) {
        EXPECT_GE(contrast(text, palette::PANEL_TOP), 4.5);
        EXPECT_GE(contrast(text, palette::HEADER_TOP), 4.5);
    }
    EXPECT_GE(contrast(palette::FACE, palette::BUTTON_TOP), 4.5);
}

// Names each instance after art_page_name of its page, so a failure shows which page broke.
INSTANTIATE_TEST_SUITE_P(Pages, PagePlanTest, testing::ValuesIn(ART_PAGES),
                         [](const testing::TestParamInfo<ArtPage>& i) { return std::string(art_page_name(i.param)); });

// Requires a whole-string match, so a longer text that contains s does not count.
bool has_text(const PagePlan& p, std::string_view s) {
    for (const PrintedText& t : p.texts) {
        if (t.text == s) return true;
    }
    return false;
}

TEST(PagePlans, PagesPrintTheirOwnArt) {
    const PagePlan base = plan_page(ArtPage::Base, typeface());
    const PagePlan l1 = plan_page(ArtPage::Layer1, typeface());
    const PagePlan l2 = plan_page(ArtPage::Layer2, typeface());
    const PagePlan fx = plan_page(ArtPage::Fx, typeface());
    // These header and tab texts must appear on every page.
    for (const PagePlan* p : {&base, &l1, &l2, &fx}) {
        for (std::string_view s : {"KELVO-2", "POLYPHONIC SYNTHESIZER", "BROWSE", "SAVE", "SAVE AS", "COPY L1 TO L2",
                                   "RESET LAYER", "LAYER 1", "LAYER 2", "FX / GLOBAL", "LAYER 2 ON"}) {
            EXPECT_TRUE(has_text(*p, s)) << s << " on " << art_page_name(p->page);
        }
    }
    EXPECT_TRUE(base.panels.empty());
    EXPECT_FALSE(has_text(l1, "LINK"));
    EXPECT_TRUE(has_text(l2, "LINK"));
    // Layer 1 has 20 icons in total.
    EXPECT_EQ(l1.icons.size(), 4u + 4u + 6u + 6u);  // two oscillator and two LFO selectors
    EXPECT_TRUE(has_text(l1, "0 dB"));
    EXPECT_TRUE(has_text(fx, "REVERB"));
    EXPECT_FALSE(has_text(fx, "OSC 1"));
}

}  // namespace
}  // namespace kelvo::artgen
