// The header's preset display, driven through raw input on a drawing editor: what it shows while stepping (past a
// broken preset), editing and opening the browser, and that the box is actually drawn.
#include "journey_rig.h"

#include "app/browser/browser.h"
#include "app/preset_display.h"
#include "patch/params.h"
#include "presets/factory_presets.h"

namespace kelvo::testing {
namespace {

// A journey whose view draws, so the editor widgets are built and updated.
struct DrawnJourney : Journey {
    DrawnJourney() {
        view.reset();
        view = std::make_unique<EditorView>(app.editor, 1.0f);
        tick();
    }
    const PresetShown& shown() {
        const auto* d = dynamic_cast<const PresetDisplay*>(view->widget(ctl::PROGRAM));
        EXPECT_NE(d, nullptr);
        static const PresetShown none;
        return d ? d->shown() : none;
    }
    Point zone(int where) {  // -1 previous arrow, 0 middle, 1 next arrow
        const Control& c = CONTROLS[ctl::PROGRAM];
        const float x = where < 0 ? c.x + 5.0f : where > 0 ? c.x + c.width - 5.0f : c.x + c.width / 2.0f;
        return {x, c.y + c.height / 2.0f};
    }
    // The display's pixels as drawn in a full frame.
    std::vector<std::uint32_t> pixels() {
        Frame frame(view->frame_size());
        view->compositor().damage_all();
        view->render(frame);
        const Control& c = CONTROLS[ctl::PROGRAM];
        std::vector<std::uint32_t> out;
        for (int y = static_cast<int>(c.y); y < static_cast<int>(c.y + c.height); ++y) {
            for (int x = static_cast<int>(c.x); x < static_cast<int>(c.x + c.width); ++x) out.push_back(frame.pixel(x, y));
        }
        return out;
    }
};

std::string preset_text(std::string name) {
    Preset p = Preset::parse(FACTORY_PRESETS[0].text).value();
    p.name = std::move(name);
    return p.to_text(PARAMS);
}

int bright(const std::vector<std::uint32_t>& pixels) {
    int n = 0;
    for (std::uint32_t p : pixels) n += ((p >> 16) & 0xFF) > 160 && ((p >> 8) & 0xFF) > 160;
    return n;
}

TEST(PresetDisplay, ShowsNamePlaceAndEditsWhileSteppingPastABrokenPreset) {
    DrawnJourney j;
    j.write_preset(std::nullopt, "A Good", preset_text("A Good"));
    j.write_preset(std::nullopt, "B Broken", "# weftline preset\nthis is not a preset line\n");
    j.write_preset("Pads", "C Fine", preset_text("C Fine"));
    EXPECT_EQ(j.shown(), (PresetShown{"Init", "", false, std::nullopt}));
    const auto init_pixels = j.pixels();
    EXPECT_GT(bright(init_pixels), 20) << "the name is drawn";

    // Next from nothing loads the first factory preset; its category is its place.
    j.click(j.zone(1));
    EXPECT_EQ(j.shown(), (PresetShown{std::string(FACTORY_PRESETS[0].name), std::string(FACTORY_PRESETS[0].category),
                                      false, std::nullopt}));
    EXPECT_NE(j.pixels(), init_pixels);

    // Back from the first wraps to the last user preset, in its folder; back again skips the broken one, whose
    // problem shows in place of the name for a moment.
    j.click(j.zone(-1));
    EXPECT_EQ(j.shown().name, "C Fine");
    EXPECT_EQ(j.shown().place, "Pads");
    j.click(j.zone(-1));
    ASSERT_TRUE(j.shown().flash);
    EXPECT_TRUE(j.shown().flash->starts_with("\u201CB Broken\u201D")) << *j.shown().flash;
    EXPECT_EQ(j.shown().name, "A Good");
    const auto flash_pixels = j.pixels();
    for (int i = 0; i < 170; ++i) j.tick(16.0);
    EXPECT_EQ(j.shown(), (PresetShown{"A Good", "User", false, std::nullopt}));
    EXPECT_NE(j.pixels(), flash_pixels);

    // Any edit marks the preset as edited; the tooltip is the name.
    const auto before_edit = j.pixels();
    const Point cutoff = Journey::centre(static_cast<ControlId>(37));
    j.drag(cutoff, {cutoff.x, cutoff.y - 20.0f});
    EXPECT_TRUE(j.shown().modified);
    EXPECT_NE(j.pixels(), before_edit) << "the edited mark is drawn";
    EXPECT_EQ(describe(j.s(), ctl::PROGRAM), "A Good");

    // The middle opens the browser on the current preset.
    j.click(j.zone(0));
    auto* browser = j.top<PresetBrowser>();
    ASSERT_NE(browser, nullptr);
}

TEST(PresetDisplay, PlaceOfEachKindOfPreset) {
    const struct {
        PresetInfo info;
        PresetShown want;
    } cases[] = {
        {{"", "", "", false, false}, {"Init", "", false, std::nullopt}},
        {{std::string(FACTORY_PRESETS[3].name), "", "factory:" + std::string(FACTORY_PRESETS[3].name), true, false},
         {std::string(FACTORY_PRESETS[3].name), std::string(FACTORY_PRESETS[3].category), true, std::nullopt}},
        {{"Mine", "", "user:Mine", false, false}, {"Mine", "User", false, std::nullopt}},
        {{"Mine", "", "user:Bass/Mine", false, false}, {"Mine", "Bass", false, std::nullopt}},
        {{"Imported", "", "", true, false}, {"Imported", "", true, std::nullopt}},
        {{"Odd", "", "factory:No Such Preset", false, false}, {"Odd", "", false, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(preset_shown(c.info), c.want) << c.info.place;
}

}  // namespace
}  // namespace kelvo::testing
