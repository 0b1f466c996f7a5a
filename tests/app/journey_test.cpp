// User journeys through the shipped editor: what the user sees, the parameters that result and the files on disk.
#include "journey_rig.h"

#include <cmath>
#include <fstream>

#include "app/browser/browser.h"
#include "app/matrix_page.h"
#include "patch/params.h"
#include "presets/factory_presets.h"
#include "presets/library.h"
#include "presets/memory_store.h"
#include "ui/widgets/confirm.h"
#include "ui/widgets/list.h"
#include "ui/widgets/prompt.h"

namespace kelvo::testing {
namespace {

// Parses the named factory preset and expands it to a value for every parameter. An unknown name
// records a failure and returns an empty vector, so loops over the result do nothing.
std::vector<float> factory_values(std::string_view name) {
    for (const FactoryPreset& f : FACTORY_PRESETS) {
        if (f.name == name) return Preset::parse(f.text).value().values_for(PARAMS);
    }
    ADD_FAILURE() << "no factory preset " << name;
    return {};
}

// Index of the first place row whose label matches exactly, or nullopt.
std::optional<std::size_t> place_row(const PresetBrowser& b, std::string_view label) {
    for (std::size_t i = 0; i < b.places().size(); ++i) {
        if (b.places()[i].label == label) return i;
    }
    return std::nullopt;
}

// Index of the first entry with exactly this preset name, or nullopt.
std::optional<std::size_t> entry_row(const PresetBrowser& b, std::string_view name) {
    for (std::size_t i = 0; i < b.entries().size(); ++i) {
        if (b.entries()[i].name == name) return i;
    }
    return std::nullopt;
}

// Index of the first menu item whose text matches exactly, or nullopt.
std::optional<std::size_t> menu_item(const List& m, std::string_view label) {
    for (std::size_t i = 0; i < m.items().size(); ++i) {
        if (m.items()[i].text == label) return i;
    }
    return std::nullopt;
}

// Clicks a menu's item by its label; the item must be visible.
void choose(Journey& j, std::string_view label) {
    // The topmost panel must be a List. row_rect is empty for a row scrolled out of view, which
    // fails the test instead of clicking nowhere.
    auto* menu = j.top<List>();
    ASSERT_NE(menu, nullptr) << "no menu open for " << label;
    const auto item = menu_item(*menu, label);
    ASSERT_TRUE(item) << label;
    ASSERT_TRUE(menu->row_rect(*item)) << label << " is scrolled away";
    j.click(*menu->row_rect(*item));
}

PresetBrowser& open_browser(Journey& j) {
    const Control& program = CONTROLS[ctl::PROGRAM];
    // A click in the display's middle opens the browser. Its right end steps presets instead, as
    // the stepping journey shows.
    j.click(Point{program.x + program.width / 2.0f, program.y + program.height / 2.0f});  // the display's middle
    auto* b = j.top<PresetBrowser>();
    EXPECT_NE(b, nullptr);
    return *b;
}

// Rectangle of the footer button for c. A missing button records a failure and gives an empty
// rectangle.
Rect footer_button(const PresetBrowser& b, PresetBrowser::Command c) {
    for (const auto& f : b.footer()) {
        if (f.command == c) return f.rect;
    }
    ADD_FAILURE() << "no such footer button";
    return {};
}

TEST(Journey, BrowseToAFactoryPresetAndLoadIt) {
    Journey j;
    PresetBrowser& b = open_browser(j);
    // Places: FACTORY with its categories in table order, then USER, Uncategorised, + New Folder.
    std::vector<std::string> labels;
    for (const PlaceRow& p : b.places()) labels.push_back(p.label);
    // Places list the factory categories in table order, then the user root, any user folders and
    // the new-folder action.
    EXPECT_EQ(labels, (std::vector<std::string>{"FACTORY", "Bass", "Dual", "Keys", "Lead", "Pad", "Split", "USER",
                                                "Uncategorised", "+ New Folder"}));
    // The browser opens at a fixed window rectangle.
    EXPECT_EQ(b.rect(), (Rect{270, 133, 520, 320}));

    j.click(*b.place_rect(*place_row(b, "Lead")));
    EXPECT_EQ(b.entry_labels(),
              (std::vector<std::string>{"Sync Lead", "Unlocked PWM", "Wheel Vibrato Lead", "Wide Unison Lead"}));
    // Row 1 of the Lead category is Unlocked PWM. Loading it also marks it as the browser's
    // current row.
    j.click(*b.entry_rect(1));
    EXPECT_EQ(j.session().name(), "Unlocked PWM");
    EXPECT_EQ(b.current_row(), 1u);
    const std::vector<float> want = factory_values("Unlocked PWM");
    // Exact equality: loading must reproduce every parsed value bit for bit.
    for (std::uint32_t i = 0; i < want.size(); ++i) ASSERT_EQ(j.value(i), want[i]) << PARAMS[i].name_text();

    j.key(Key::Named::Escape);
    EXPECT_TRUE(j.view->panels().empty());
    // The faceplate's tooltip for the preset display is the loaded name...
    EXPECT_EQ(describe(j.s(), ctl::PROGRAM), "Unlocked PWM");
    // ...but it does not come up over the browser opened from the display.
    open_browser(j);
    // 700 ms of frames pass without a tooltip appearing.
    j.tick(700.0);
    EXPECT_FALSE(j.view->tooltip());
}

TEST(Journey, SearchBassAndLoadTheSecondHit) {
    Journey j;
    j.click(ctl::BROWSE);
    auto* b = j.top<PresetBrowser>();
    ASSERT_NE(b, nullptr);
    // Typing with the browser open goes into its search. Hits are labelled name, source and
    // category, joined by middle dots.
    j.type("  BaSS ");  // letter case and surrounding spaces do not matter
    EXPECT_EQ(b->entry_labels(), (std::vector<std::string>{"Filter Envelope Bass \u00B7 Factory \u00B7 Bass",
                                                           "Ladder Bass \u00B7 Factory \u00B7 Bass",
                                                           "Split Bass and Lead \u00B7 Factory \u00B7 Split"}));
    // The first ArrowDown lands on hit 0, the second on hit 1, and Enter loads that one.
    j.key(Key::Named::ArrowDown);  // highlights the first hit
    j.key(Key::Named::ArrowDown);
    j.key(Key::Named::Enter);
    EXPECT_EQ(j.session().name(), "Ladder Bass");
    EXPECT_EQ(j.value(19), factory_values("Ladder Bass")[19]);
    EXPECT_EQ(b->current_row(), 1u);
}

TEST(Journey, SaveAsIntoANewFolderThenRenameMoveAndDelete) {
    Journey j;
    // Edit a knob: Osc 1 Wave on Layer 1, dragged up.
    const Point wave = Journey::centre(ControlId{14});
    // A 40-pixel upward drag on control 14 must change parameter 0 away from its default.
    j.drag(wave, {wave.x, wave.y - 40.0f});
    const float edited = j.value(0);
    ASSERT_NE(edited, PARAMS[0].default_value);

    PresetBrowser& b = open_browser(j);
    // The action creates the folder on disk, adds its row and selects it.
    j.click(*b.place_rect(*place_row(b, "+ New Folder")));
    ASSERT_TRUE(place_row(b, "New Folder"));
    EXPECT_EQ(b.selected_place(), *place_row(b, "New Folder"));
    EXPECT_TRUE(std::filesystem::is_directory(j.root() / "New Folder"));

    j.click(footer_button(b, PresetBrowser::Command::SaveAs));
    auto* save = j.top<SaveAs>();
    ASSERT_NE(save, nullptr);
    // With nothing loaded the name field is prefilled as New Preset. The folder follows the
    // browser's selected place.
    EXPECT_EQ(save->name_field().text(), "New Preset");  // nothing loaded yet
    EXPECT_EQ(save->folder(), "New Folder");        // the place selected in the browser
    // Ctrl+A selects the whole field, so the typed name replaces the prefill.
    j.ctrl(U'a');
    j.type("My Bass");
    j.key(Key::Named::Enter);
    EXPECT_EQ(j.top<PresetBrowser>(), &b);
    // Saving goes to root/New Folder/My Bass.preset, and the file holds the edited value of
    // parameter 0.
    ASSERT_TRUE(std::filesystem::exists(j.file("New Folder", "My Bass")));
    {
        std::ifstream in(j.file("New Folder", "My Bass"));
        const auto saved = Preset::parse(std::string(std::istreambuf_iterator<char>(in), {})).value();
        EXPECT_EQ(saved.values_for(PARAMS)[0], edited);
    }
    // The status line and the refreshed list are checked after a frame.
    j.tick();
    EXPECT_EQ(b.status(), "Saved \u201CMy Bass\u201D");
    EXPECT_EQ(b.entry_labels(), (std::vector<std::string>{"My Bass"}));
    EXPECT_EQ(b.current_row(), 0u);

    // Rename through the row's menu.
    j.right_click(Journey::centre(*b.entry_rect(0)));
    // The right-click opened a List menu over the row.
    choose(j, "Rename");
    auto* prompt = j.top<Prompt>();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->field().text(), "My Bass");
    j.ctrl(U'a');
    j.type("Deep Bass");
    j.key(Key::Named::Enter);
    EXPECT_EQ(j.top<PresetBrowser>(), &b);
    EXPECT_TRUE(std::filesystem::exists(j.file("New Folder", "Deep Bass")));
    EXPECT_FALSE(std::filesystem::exists(j.file("New Folder", "My Bass")));
    EXPECT_EQ(j.session().name(), "Deep Bass");

    // Move by dragging the row onto Uncategorised.
    j.drag(Journey::centre(*b.entry_rect(0)), Journey::centre(*b.place_rect(*place_row(b, "Uncategorised"))));
    EXPECT_TRUE(std::filesystem::exists(j.file(std::nullopt, "Deep Bass")));
    EXPECT_EQ(j.session().source(), PresetSource::user(std::nullopt));
    EXPECT_TRUE(b.entries().empty());  // the folder is still selected, now empty

    // Delete from Uncategorised, answering the question.
    j.click(*b.place_rect(*place_row(b, "Uncategorised")));
    // The row is looked up by name after selecting Uncategorised, rather than assumed to be row 0.
    j.right_click(Journey::centre(*b.entry_rect(*entry_row(b, "Deep Bass"))));
    choose(j, "Delete");
    auto* question = j.top<Confirm>();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->question(), "Delete \u201CDeep Bass\u201D?");
    EXPECT_EQ(question->confirm_label(), "Delete");
    j.click(question->confirm_rect());
    EXPECT_EQ(j.top<PresetBrowser>(), &b);
    EXPECT_FALSE(std::filesystem::exists(j.file(std::nullopt, "Deep Bass")));
    EXPECT_EQ(b.status(), "Deleted \u201CDeep Bass\u201D");
    // Deleting the loaded preset leaves the session with no source.
    EXPECT_EQ(j.session().source(), PresetSource::none());
}

TEST(Journey, SaveOnAFactoryPresetOpensSaveAsAndAsksBeforeReplacing) {
    Journey j;
    // step_preset(true) loads the first factory preset. A copy is then written into the root under
    // the same name, so saving collides with it.
    ASSERT_TRUE(j.session().step_preset(true));  // the first factory preset
    j.write_preset(std::nullopt, "Filter Envelope Bass", j.session().current_preset_text());
    j.click(ctl::SAVE);
    auto* save = j.top<SaveAs>();
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->name_field().text(), "Filter Envelope Bass");
    // Opened from the faceplate, the dialog targets the root, shown as an empty folder.
    EXPECT_EQ(save->folder(), "");  // from the faceplate: the root
    j.click(save->save_rect());
    auto* question = j.top<Confirm>();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->question(), "Replace \u201CFilter Envelope Bass\u201D?");
    // Enter answers the Replace question with yes, closing every panel.
    j.key(Key::Named::Enter);
    EXPECT_TRUE(j.view->panels().empty());
    EXPECT_EQ(j.s().hooks().status, "Saved \u201CFilter Envelope Bass\u201D");
    EXPECT_EQ(j.session().source(), PresetSource::user(std::nullopt));
    // Now a user preset: SAVE writes in place without a dialog.
    j.click(ctl::SAVE);
    EXPECT_TRUE(j.view->panels().empty());
}

TEST(Journey, ImportABundleByDropAndByTheDialog) {
    Journey j;
    MemoryStore shelf;
    Preset pad;
    pad.name = "Shared Pad";
    pad.values = {{19, 1234.0f}};
    // One preset in a Pads folder of an in-memory store is exported as a bundle file.
    ASSERT_TRUE(shelf.write({"Shared Pad", std::string("Pads")}, pad.to_text(PARAMS)));
    const std::string bundle = export_library(shelf, this_build()).value().text;
    const auto path = j.dir.path() / "shared.presetbank";
    std::ofstream(path) << bundle;

    // The drop also carries a path that was never written. The bundle's preset still lands in
    // Pads, and the status mentions the count.
    j.raw(raw::DropPaths{{path.native(), (j.dir.path() / "notes.txt").native()}, {500, 300}});
    EXPECT_TRUE(std::filesystem::exists(j.file("Pads", "Shared Pad")));
    ASSERT_TRUE(j.s().hooks().status);
    EXPECT_NE(j.s().hooks().status->find("1"), std::string::npos) << *j.s().hooks().status;

    // The dialog: Import in the browser's footer, the chosen file's text arrives on a later frame.
    PresetBrowser& b = open_browser(j);
    // Import only opens the scripted dialog. The test then queues the chosen file, and the next
    // tick delivers it.
    j.click(footer_button(b, PresetBrowser::Command::Import));
    EXPECT_EQ(j.io->imports, 1);
    Preset lead;
    lead.name = "Imported Lead";
    lead.product = "kelvo-2";
    lead.version = "0.1.4";
    lead.values = {{19, 880.0f}};
    // The file path only labels the event. The preset's text is what gets imported.
    j.io->events.push_back(IoImported{"/somewhere/lead.preset", lead.to_text(PARAMS)});
    j.tick();
    EXPECT_EQ(j.s().hooks().status, "Imported \u201CImported Lead\u201D");
    EXPECT_EQ(b.status(), "Imported \u201CImported Lead\u201D");
    EXPECT_EQ(j.value(19), 880.0f);
    EXPECT_EQ(j.session().name(), "Imported Lead");
}

TEST(Journey, RandomiseALayerAndUndoWithCtrlZ) {
    Journey j;
    const std::vector<float> before(j.s().model().values().begin(), j.s().model().values().end());
    // Control 13 randomises Layer 1. The Layer 2 block, indices LAYER_BLOCK up to 2 * LAYER_BLOCK,
    // must stay as it was.
    j.click(ControlId{13});  // RANDOM on Layer 1
    const std::vector<float> random(j.s().model().values().begin(), j.s().model().values().end());
    ASSERT_NE(random, before);
    for (std::uint32_t i = LAYER_BLOCK; i < 2 * LAYER_BLOCK; ++i) ASSERT_EQ(random[i], before[i]) << "Layer 2 stays";
    // Ctrl+Z undoes. Both Ctrl+Shift+Z and Ctrl+Y redo back to the randomised values.
    j.ctrl(U'z');
    EXPECT_EQ(std::vector<float>(j.s().model().values().begin(), j.s().model().values().end()), before);
    j.ctrl(U'z', true);  // Ctrl+Shift+Z redoes
    EXPECT_EQ(std::vector<float>(j.s().model().values().begin(), j.s().model().values().end()), random);
    j.ctrl(U'z');
    j.ctrl(U'y');  // and so does Ctrl+Y
    EXPECT_EQ(std::vector<float>(j.s().model().values().begin(), j.s().model().values().end()), random);
}

TEST(Journey, MatrixRouteByMenusAndDragThenClear) {
    Journey j;
    j.click(ctl::MATRIX_L1);
    Panel* matrix = j.view->panels().back().get();
    const Rect r = matrix->rect();
    // Centre of a column in a slot's row, found by summing the column widths after the 1-pixel
    // edge. Rows start 1.5 row heights down, so slot 0's centre is one row below the panel's first
    // row centre.
    const auto cell = [&](int slot, std::size_t column) {
        float x = r.x + 1.0f;
        for (std::size_t c = 0; c < column; ++c) x += matrix::COLUMNS[c].width;
        return Point{x + matrix::COLUMNS[column].width / 2.0f, r.y + 1.0f + matrix::ROW_HEIGHT * (slot + 1.5f)};
    };
    // The default sound routes some slots already; use the first empty one.
    int slot = 0;
    while (j.value(static_cast<std::uint32_t>(routing_index(0, slot, matrix::Source))) != 0.0f) ++slot;
    const auto on = static_cast<std::uint32_t>(routing_index(0, slot, matrix::On));
    // A slot's on, source and destination parameters sit at consecutive indices.
    const auto source = on + 1, dest = on + 2;
    const std::uint32_t depth = matrix::depth_index(0, slot);
    ASSERT_EQ(j.value(on), 0.0f);
    ASSERT_EQ(j.value(depth), 0.0f);
    const std::size_t groups = j.s().model().undo_stack().undo_groups().size();
    int count_before = 0;
    // The number of active slots before any edit, for the description checked later.
    for (int k = 0; k < MATRIX_SLOTS; ++k) count_before += matrix::slot_active(j.s().model().values(), 0, k) ? 1 : 0;

    // Column 2 picks the source: LFO 1 is stored as 3. Column 3 picks the destination: Cutoff is
    // stored as 4. The matrix stays the topmost panel after each menu.
    j.click(cell(slot, 2));
    choose(j, "LFO 1");
    EXPECT_EQ(j.value(source), 3.0f);
    EXPECT_EQ(j.value(on), 1.0f);  // a source in an empty slot switches it on
    j.click(cell(slot, 3));
    choose(j, "Cutoff");
    EXPECT_EQ(j.value(dest), 4.0f);
    EXPECT_EQ(j.view->panels().back().get(), matrix);
    // Up raises the depth: a quarter of the 200-pixel travel from the middle.
    const Point d = cell(slot, 4);
    // 50 of 200 pixels moves the depth by 0.5, so the full travel spans 2.0.
    j.drag(d, {d.x, d.y - 50.0f});
    EXPECT_NEAR(j.value(depth), 0.5f, 1e-6f);
    // Shift held half-way: the value carries on from where it was, ten times finer.
    j.move(d);
    j.down(d);
    j.move({d.x, d.y - 20.0f});
    const float coarse = j.value(depth);
    Modifiers fine;
    fine.shift = true;
    j.move({d.x, d.y - 20.0f}, fine);
    EXPECT_EQ(j.value(depth), coarse);
    j.move({d.x, d.y - 40.0f}, fine);
    j.up({d.x, d.y - 40.0f}, 0, fine);
    // The fine part moves 20 pixels at a tenth of the speed. That is 0.1 * 20 / 200 = 0.01 of the
    // travel, or 0.02 in depth, added to the coarse value.
    EXPECT_NEAR(j.value(depth), coarse + 2.0f * 0.1f * 20.0f / 200.0f, 1e-5f);
    // The source and destination menus and the two drags each add one undo group.
    EXPECT_EQ(j.s().model().undo_stack().undo_groups().size(), groups + 4);  // source, dest, two drags
    EXPECT_EQ(matrix::describe(j.s().model().values(), 0),
              "Mod Matrix, Layer 1  " + std::to_string(count_before + 1) + " slots active");

    j.s().undo();  // back to the depth of the first drag
    EXPECT_NEAR(j.value(depth), 0.5f, 1e-6f);
    // Column 8 clears the slot, zeroing on, source, destination and depth together.
    j.click(cell(slot, 8));
    for (std::uint32_t p : {on, source, dest, depth}) EXPECT_EQ(j.value(p), 0.0f);
    ASSERT_TRUE(j.s().undo());  // clearing was one step
    EXPECT_EQ(j.value(source), 3.0f);
    EXPECT_EQ(j.value(dest), 4.0f);
    EXPECT_NEAR(j.value(depth), 0.5f, 1e-6f);
}

TEST(Journey, CopyLayerCancelThenConfirm) {
    Journey j;
    // Parameter 19 on Layer 1 is set to 300, so the copy can be seen at LAYER_BLOCK + 19.
    j.s().edit(19, 300.0f);
    j.click(ctl::COPY_LAYER);
    auto* q = j.top<Confirm>();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->question(), "Copy Layer 1 onto Layer 2?");
    // 72 x 22 buttons, 10 pixels from the bottom right, 6 apart.
    EXPECT_EQ(q->confirm_rect(), (Rect{578, 298, 72, 22}));
    EXPECT_EQ(q->cancel_rect(), (Rect{500, 298, 72, 22}));
    // A press on Copy released outside it does nothing.
    j.down(Journey::centre(q->confirm_rect()));
    j.up({q->confirm_rect().x - 20.0f, q->confirm_rect().y});
    EXPECT_EQ(j.top<Confirm>(), q);
    j.click(q->cancel_rect());
    EXPECT_TRUE(j.view->panels().empty());
    // Cancel leaves Layer 2 at its default.
    EXPECT_EQ(j.value(LAYER_BLOCK + 19), PARAMS[19].default_value);

    j.click(ctl::COPY_LAYER);
    j.click(j.top<Confirm>()->confirm_rect());
    EXPECT_TRUE(j.view->panels().empty());
    EXPECT_EQ(j.value(LAYER_BLOCK + 19), 300.0f);
    // Confirming also switches Layer 2 on.
    EXPECT_EQ(j.value(LAYER2_ON), 1.0f);
}

TEST(Journey, FaderFineDragNeverJumpsAndDoubleClickResetIsOneStep) {
    Journey j;
    constexpr ControlId CUTOFF_RES = 40;  // a plain fader: Resonance on Layer 1
    const Control& c = CONTROLS[CUTOFF_RES];
    std::uint32_t param = 0;
    while (PARAMS[param].name_text() != "L1 Resonance") ++param;
    ASSERT_EQ(c.kind, ControlKind::Fader);
    const auto groups = [&] { return j.s().model().undo_stack().undo_groups().size(); };

    // Double-click low on the track: the first click jumps, the second resets; one undo step in all.
    const std::size_t before = groups();
    const float start = j.value(param);
    // Two pixels above the track's bottom. The presses come 10 ms apart, so the second press
    // completes a double-click.
    const Point low{c.x + c.width / 2.0f, c.y + c.height - 2.0f};
    j.move(low);
    j.down(low);
    j.up(low);
    j.down(low);
    j.up(low);
    EXPECT_EQ(j.value(param), PARAMS[param].default_value);
    // The jump and the reset together add a single undo group, and one undo returns to the start
    // value.
    EXPECT_EQ(groups(), before + 1);
    ASSERT_TRUE(j.s().undo());
    EXPECT_EQ(j.value(param), start);

    // A drag that picks up shift mid-way continues from the value reached.
    j.s().edit(param, PARAMS[param].denormalize(0.5f));
    const FaderGeometry g = FaderGeometry::of(c);
    const Point cap{c.x + c.width / 2.0f, g.cap_top(0.5f) + g.cap / 2.0f};
    Modifiers fine;
    fine.shift = true;
    j.move(cap);
    j.down(cap);
    j.move({cap.x, cap.y - 10.0f});
    const float reached = j.s().model().get_normalized(param);
    j.move({cap.x, cap.y - 10.0f}, fine);
    EXPECT_FLOAT_EQ(j.s().model().get_normalized(param), reached);
    j.move({cap.x, cap.y - 20.0f}, fine);
    // Ten fine pixels move the normalised value by 0.1 * 10 / travel.
    EXPECT_NEAR(j.s().model().get_normalized(param), reached + 0.1f * 10.0f / g.travel(), 1e-5f);
    j.move({cap.x, cap.y - 20.0f});  // and letting go of shift does not jump either
    EXPECT_NEAR(j.s().model().get_normalized(param), reached + 0.1f * 10.0f / g.travel(), 1e-5f);
    j.up({cap.x, cap.y - 20.0f});
}

TEST(Journey, StepThroughUserPresetsPastABrokenOne) {
    Journey j;
    const auto preset = [](const std::string& name, float cutoff) {
        Preset p;
        p.name = name;
        p.product = "kelvo-2";
        p.version = "0.1.4";
        // Each preset sets parameter 19 and parameter 0, so A and C load different sounds.
        p.values = {{19, cutoff}, {0, 2.0f}};
        return p.to_text(PARAMS);
    };
    const std::string broken = "# weftline preset\nname = B\nL1 Cutoff = loud\n";
    j.write_preset(std::nullopt, "A", preset("A", 500.0f));
    j.write_preset(std::nullopt, "B", broken);
    j.write_preset(std::nullopt, "C", preset("C", 2000.0f));
    // The parse error's own message, which the status line must repeat for the skipped file.
    const std::string why = Preset::parse(broken).error();

    // A from the browser, then the preset display's right end steps on.
    PresetBrowser& b = open_browser(j);
    j.click(*b.place_rect(*place_row(b, "Uncategorised")));
    j.click(*b.entry_rect(*entry_row(b, "A")));
    ASSERT_EQ(j.session().name(), "A");
    j.key(Key::Named::Escape);
    const Control& display = CONTROLS[ctl::PROGRAM];
    const std::uint64_t shown = j.s().hooks().status_serial;
    // Clicking 4 pixels in from the display's right end steps to the next user preset. It skips B,
    // which does not parse, and lands on C.
    j.click(Point{display.x + display.width - 4.0f, display.y + display.height / 2.0f});

    EXPECT_EQ(j.session().name(), "C");
    EXPECT_EQ(j.session().source(), PresetSource::user(std::nullopt));
    EXPECT_EQ(describe(j.s(), ctl::PROGRAM), "C");
    EXPECT_FALSE(j.session().edited());
    const std::vector<float> want = Preset::parse(preset("C", 2000.0f)).value().values_for(PARAMS);
    for (std::uint32_t i = 0; i < want.size(); ++i) ASSERT_EQ(j.value(i), want[i]) << PARAMS[i].name_text();
    // The skipped file is named once, and later frames do not bring it back.
    EXPECT_EQ(j.s().hooks().status, "\u201CB\u201D: " + why);
    // The status is raised exactly once. The following frames must not raise it again.
    EXPECT_EQ(j.s().hooks().status_serial, shown + 1);
    for (int f = 0; f < 5; ++f) j.tick();
    EXPECT_EQ(j.s().hooks().status_serial, shown + 1);
    EXPECT_FALSE(j.session().flash());
    EXPECT_TRUE(j.view->panels().empty());
}

TEST(Journey, AnUnreadableFolderShowsWhyAndIsNotDeletedAsEmpty) {
    Journey j;
    j.write_preset("Drums", "Kick", "# weftline preset\nname = Kick\n");
    std::filesystem::create_directories(j.root() / "Loops");
    // Gives others read and search permission on the root and the temporary directory, so the
    // unprivileged code can reach the store.
    for (auto p = j.root(); p != j.dir.path().parent_path(); p = p.parent_path()) {
        std::filesystem::permissions(p, std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
    }
    std::filesystem::permissions(j.root() / "Loops", std::filesystem::perms::all);
    // Loops is fully open and Drums fully closed. The expected problem text is the folder path
    // followed by ": Permission denied".
    std::filesystem::permissions(j.root() / "Drums", std::filesystem::perms::none);
    const std::string denied = (j.root() / "Drums").native() + ": Permission denied";
    // The browser runs without privileges so that the closed folder really cannot be read.
    as_unprivileged([&] {
        PresetBrowser& b = open_browser(j);
        const auto drums = place_row(b, "Drums");
        ASSERT_TRUE(drums);
        EXPECT_EQ(b.places()[*drums].problem, denied);
        j.click(*b.place_rect(*drums));
        EXPECT_TRUE(b.entries().empty());
        EXPECT_EQ(b.place_problem(), denied);
        EXPECT_EQ(b.status(), denied);

        // Deleting it would take presets the browser cannot see: no question, the reason instead.
        j.right_click(Journey::centre(*b.place_rect(*drums)));
        // Choosing Delete on the unreadable folder shows its problem as the status instead of
        // asking.
        choose(j, "Delete");
        EXPECT_EQ(j.top<PresetBrowser>(), &b);
        EXPECT_EQ(b.status(), denied);

        // A readable empty folder still gets its question.
        j.right_click(Journey::centre(*b.place_rect(*place_row(b, "Loops"))));
        choose(j, "Delete");
        auto* question = j.top<Confirm>();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->question(), "Delete \u201CLoops\u201D?");
        j.key(Key::Named::Escape);
    });
    // Restores owner access so the test can check Kick.preset is still there.
    std::filesystem::permissions(j.root() / "Drums", std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::exists(j.file("Drums", "Kick")));
}

}  // namespace
}  // namespace kelvo::testing
