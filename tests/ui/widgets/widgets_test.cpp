// Dialogs and form widgets driven through the editor view's raw input, and drawn.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "bridge/telemetry.h"
#include "patch/params.h"
#include "ui/core/editor_view.h"
#include "ui/model/bindings.h"
#include "ui/widgets/confirm.h"
#include "ui/widgets/list.h"
#include "ui/widgets/prompt.h"
#include "ui/widgets/table.h"
#include "ui/widgets/text_field.h"

namespace kelvo {
namespace {

// Engine link that discards every event, host poll and load, so the editor runs with no engine
// behind it; its telemetry reader is built from make_telemetry_words(0).
struct QuietLink final : EngineLink {
    TelemetryReader reader{make_telemetry_words(0)};
    void send(const EngineEvent&) override {}
    void poll_host(FnRef<void(std::uint32_t, float)>) override {}
    void load(std::span<const float>) override {}
    TelemetryReader& telemetry() override { return reader; }
};

// The first stepped parameter with six positions.
std::uint32_t six_way() {
    // Takes the first match in PARAMS order. If none exists, ADD_FAILURE marks the test failed but
    // lets it continue with parameter 0.
    for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
        if (PARAMS[i].kind == ParamKind::Stepped && PARAMS[i].labels.size() == 6) return i;
    }
    ADD_FAILURE() << "no six-position parameter";
    return 0;
}

// A faceplate of two canvases, one near the top and one 40 px above the bottom edge.
struct Rig {
    // The second canvas spans y 528 to 546, leaving 40 px to the 586 px layout height. The
    // drop-down test depends on that gap to limit how many rows fit.
    std::array<Control, 2> controls{{
        {10, 10, 60, 18, "top", nullptr, ControlKind::Canvas, 0, "", 0, false, 0, 0},
        {10, 528, 60, 18, "low", nullptr, ControlKind::Canvas, 0, "", 1, false, 0, 0},
    }};
    // 1060 x 586 is also the window rect the dialog and menu tests pass, so full-window panels
    // cover exactly this faceplate.
    Layout layout{controls, {}, 1060, 586, nullptr};
    std::shared_ptr<EditorState> state;
    std::unique_ptr<EditorView> view;
    Frame frame;
    // send adds 20 before every event, so each event gets a strictly later time than the one
    // before.
    double now = 1000.0;

    // One Unbound binding is pushed per control, so both vectors have two entries. The frame is
    // sized from the view so render always has a matching target.
    Rig() {
        std::vector<std::unique_ptr<Binding>> b;
        b.push_back(std::make_unique<Unbound>());
        b.push_back(std::make_unique<Unbound>());
        state = EditorState::create(layout, PARAMS, std::move(b), std::make_unique<QuietLink>());
        view = std::make_unique<EditorView>(state, 1.0f);
        frame = Frame(view->frame_size());
    }
    // Time advances before handle, so the first event in a rig is stamped 1020.
    void send(const RawKind& e) {
        view->handle(e, now += 20.0);
        view->render(frame);  // every state gets drawn, so drawing runs under the sanitizers too
    }
    // A full key stroke is a press (true) followed by a release (false).
    void key(Key k, Modifiers m = {}) {
        send(raw::KeyInput{k, m, true});
        send(raw::KeyInput{k, m, false});
    }
    // The cast through unsigned char keeps bytes above 127 from becoming negative values.
    void type(std::string_view s) {
        for (char c : s) key(Key::character(static_cast<unsigned char>(c)));
    }
    // The Move comes first so the view knows the pointer is at p before the button goes down; a
    // drag is a press, any moves, then release.
    void press(Point p) {
        send(raw::Move{{}, p});
        send(raw::ButtonDown{{}, p, 0, 0});
    }
    void release(Point p) {
        send(raw::Move{{}, p});
        send(raw::ButtonUp{{}, p, 0, 0});
    }
    void click(Point p) {
        press(p);
        release(p);
    }
    std::size_t open_panels() const { return view->panels().size(); }
};

// Only the listed flags are set in each constant; the four booleans are used exactly as the
// Modifiers type orders them.
constexpr Modifiers CTRL{false, false, true, true};
constexpr Modifiers SHIFT{true, false, false, false};
Point centre(Rect r) { return {r.x + r.width / 2.0f, r.y + r.height / 2.0f}; }

// Each case builds a fresh rig and field holding "Pad" with the caret at its end, not selected;
// typing '5' giving "Pad5" shows this. Example: two shift+left presses select "ad" (1..3), and
// typing Z replaces it, giving "PZ" with the caret at 2.
TEST(TextField, KeysEditTextCaretAndSelection) {
    using N = Key::Named;
    const struct Case {
        const char* name;
        std::vector<std::pair<Key, Modifiers>> keys;
        const char* text;
        std::size_t caret;
    } cases[] = {
        {"digits are text, not zoom", {{Key::character('5'), {}}}, "Pad5", 4},
        {"ctrl+A then typing replaces", {{Key::character('a'), CTRL}, {Key::character('x'), {}}}, "x", 1},
        {"other ctrl keys are ignored", {{Key::character('b'), CTRL}}, "Pad", 3},
        {"backspace", {{Key{N::Backspace, 0}, {}}}, "Pa", 2},
        {"home then delete", {{Key{N::Home, 0}, {}}, {Key{N::Delete, 0}, {}}}, "ad", 0},
        {"shift+left selects, typing replaces", {{Key{N::ArrowLeft, 0}, SHIFT}, {Key{N::ArrowLeft, 0}, SHIFT}, {Key::character('Z'), {}}}, "PZ", 2},
        {"left collapses a selection to its start", {{Key{N::ArrowLeft, 0}, SHIFT}, {Key{N::ArrowLeft, 0}, {}}}, "Pad", 2},
        {"up is home, down is end", {{Key{N::ArrowUp, 0}, {}}, {Key::character('<'), {}}, {Key{N::ArrowDown, 0}, {}}, {Key::character('>'), {}}}, "<Pad>", 5},
        {"backspace at the start does nothing", {{Key{N::Home, 0}, {}}, {Key{N::Backspace, 0}, {}}}, "Pad", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig rig;
        // The arguments are rect, initial text and label, with no callback. The rect is reused by
        // the caret-placement test to locate characters.
        auto field = std::make_shared<TextField>(Rect{100, 100, 200, 22}, "Pad", "Name", nullptr);
        rig.view->open_panel(field);
        // While a text field is the top panel, the view reports that it takes text input, so digit
        // keys reach the field.
        EXPECT_TRUE(rig.view->takes_text());
        for (const auto& [key, mods] : k.keys) rig.key(key, mods);
        EXPECT_EQ(field->text(), k.text);
        EXPECT_EQ(field->caret(), k.caret);
    }
}

// Ctrl+V is tried first with no clipboard hook installed, then after one is set.
TEST(TextField, PastesTheClipboardsFirstLineAndNothingWithoutOne) {
    Rig rig;
    auto field = std::make_shared<TextField>(Rect{100, 100, 200, 22}, "ab", "", nullptr);
    rig.view->open_panel(field);
    rig.key(Key::character('v'), CTRL);
    EXPECT_EQ(field->text(), "ab") << "no clipboard: nothing happens";
    // The tab is dropped and everything from the newline on is ignored. The text "WarmPad" is
    // inserted at caret 0, leaving the caret after its 7 characters.
    rig.state->hooks().clipboard = [] { return std::optional<std::string>("Warm\tPad\nsecond line"); };
    rig.key(Key{Key::Named::Home, 0});
    // An upper-case V with Ctrl pastes as well.
    rig.key(Key::character('V'), CTRL);
    EXPECT_EQ(field->text(), "WarmPadab") << "one line, control characters dropped, at the caret";
    EXPECT_EQ(field->caret(), 7u);
}

// Each pointer x is placed 1 px off a character boundary, so the nearest boundary is the one aimed
// at. In "Bright Lead", boundaries 3..8 select "ght L", and typing "-" replaces them to give
// "Bri-ead".
TEST(TextField, PressPlacesTheCaretAtTheNearestBoundaryAndDragSelects) {
    Rig rig;
    const Rect r{100, 100, 200, 22};
    auto field = std::make_shared<TextField>(r, "Bright Lead", "", nullptr);
    rig.view->open_panel(field);
    const float left = r.x + TextField::INSET;
    rig.press({left + field->x_of(3) + 1.0f, 110});
    EXPECT_EQ(field->caret(), 3u);
    EXPECT_FALSE(field->selection());
    rig.release({left + field->x_of(8) - 1.0f, 110});
    EXPECT_EQ(field->caret(), 8u);
    ASSERT_TRUE(field->selection());
    EXPECT_EQ(*field->selection(), std::make_pair(std::size_t{3}, std::size_t{8}));
    rig.type("-");
    EXPECT_EQ(field->text(), "Bri-ead");
}

// TextField::ask starts with its initial text selected. Enter calls the callback once and closes
// the field; Escape closes it without calling.
TEST(TextField, EnterAnswersOnceAndClosesEscapeClosesWithoutAnswer) {
    Rig rig;
    std::vector<std::string> answers;
    auto ask = [&] {
        return TextField::ask({100, 100, 200, 22}, "Name", "Init", [&](const std::string& t) {
            answers.push_back(t);
            return Reply::none();
        });
    };
    rig.view->open_panel(ask());
    rig.type("Bass");  // the initial text is selected, so typing replaces it
    rig.key(Key{Key::Named::Enter, 0});
    EXPECT_EQ(answers, std::vector<std::string>{"Bass"});
    EXPECT_EQ(rig.open_panels(), 0u);
    rig.view->open_panel(ask());
    rig.key(Key{Key::Named::Escape, 0});
    EXPECT_EQ(rig.open_panels(), 0u);
    EXPECT_EQ(answers.size(), 1u);
}

// With the value at 5, the low control's menu opens at y 546, directly under the control. Two 18
// px rows fit in 40 px, so the view starts at row 4 to keep row 5 visible.
TEST(Dropdown, NearTheBottomShowsFewerRowsScrolledToTheValueAndChoosesByKeysOrPointer) {
    Rig rig;
    const std::uint32_t p = six_way();
    // handle_host sets the value, so the later undo check counts only the menu choice.
    rig.state->handle_host(HostValue{p, 5.0f});  // no undo entry
    auto menu = std::shared_ptr<List>(dropdown::menu(*rig.state, 1, p));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->visible_rows(), 2u) << "40 px under the control hold two 18 px rows";
    EXPECT_EQ(menu->first(), 4u);
    EXPECT_EQ(menu->selected(), std::optional<std::size_t>(5));
    EXPECT_EQ(menu->rect().y, 546.0f);
    rig.view->open_panel(menu);
    // Two presses move the selection 5 → 4 → 3. Row 3 lies above the view starting at 4, so the
    // view scrolls to start at 3.
    rig.key(Key{Key::Named::ArrowUp, 0});
    rig.key(Key{Key::Named::ArrowUp, 0});
    EXPECT_EQ(menu->first(), 3u) << "the selection stays in view";
    rig.key(Key{Key::Named::Enter, 0});
    EXPECT_EQ(rig.state->model().get(p), 3.0f);
    EXPECT_EQ(rig.open_panels(), 0u);
    EXPECT_TRUE(rig.state->undo());
    EXPECT_EQ(rig.state->model().get(p), 5.0f);
    EXPECT_FALSE(rig.state->undo()) << "one choice is one undo step";

    auto top = std::shared_ptr<List>(dropdown::menu(*rig.state, 0, p));
    EXPECT_EQ(top->visible_rows(), 6u);
    EXPECT_GE(top->rect().width, 26.0f);
    rig.view->open_panel(top);
    rig.send(raw::Move{{}, {top->rect().x + 5, top->rect().y + 1}});
    rig.send(raw::Wheel{{}, {top->rect().x + 5, top->rect().y + 1}, 0.0f, -1.0f});
    EXPECT_EQ(top->first(), 0u) << "all rows shown: nothing to scroll";
    // Row 1's vertical centre is 1.5 rows below the list top.
    const Point row1{top->rect().x + 10, top->rect().y + List::ROW * 1.5f};
    // A press on row 1 released on row 2 makes no choice; a press and release must land on the
    // same row.
    rig.press(row1);
    rig.release({row1.x, row1.y + List::ROW});
    EXPECT_EQ(rig.state->model().get(p), 5.0f) << "released on another row: no choice";
    rig.click(row1);
    EXPECT_EQ(rig.state->model().get(p), 1.0f);
    EXPECT_EQ(rig.open_panels(), 0u);
}

// Thirty items with room for five rows. Each wheel unit moves the view one row, negative going
// down: -3 gives first 3, and +10 clamps at 0.
TEST(List, WheelAndScrollBarMoveTheView) {
    Rig rig;
    std::vector<std::string> items;
    for (int i = 0; i < 30; ++i) items.push_back("Item " + std::to_string(i));
    auto list = std::make_shared<List>(Rect{200, 100, 160, 5 * List::ROW}, items, std::nullopt, nullptr);
    rig.view->open_panel(list);
    const Point in{220, 110};
    rig.send(raw::Move{{}, in});
    rig.send(raw::Wheel{{}, in, 0.0f, -3.0f});
    EXPECT_EQ(list->first(), 3u) << "wheel down shows later rows";
    rig.send(raw::Wheel{{}, in, 0.0f, 10.0f});
    EXPECT_EQ(list->first(), 0u);
    ASSERT_TRUE(list->has_bar());
    const Rect thumb = list->bar_thumb();
    rig.press(centre(thumb));
    // The release lands 50 px below the list, past the bar's end. The view clamps at the last full
    // page, 30 - 5 = 25.
    rig.release({centre(thumb).x, 100 + 5 * List::ROW + 50});
    EXPECT_EQ(list->first(), 25u) << "dragging the thumb to the end shows the last rows";
}

TEST(Confirm, EnterRunsTheActionExactlyOnceAndCancelDoesNot) {
    Rig rig;
    int runs = 0;
    auto make = [&] {
        return std::make_shared<Confirm>(Rect{400, 250, 260, 74}, "Reset Layer 1?", "Reset", [&](EditorState&) {
            ++runs;
            return Reply::close();
        });
    };
    auto dialog = make();
    // The confirm button sits 10 px in from the dialog's right edge and is 72 px wide, so x = 660
    // - 10 - 72 = 578. Cancel is another button width plus a 6 px gap to its left, so x = 500.
    EXPECT_EQ(dialog->confirm_rect().x, 400 + 260 - 10 - 72);
    EXPECT_EQ(dialog->cancel_rect().x, 400 + 260 - 10 - 144 - 6);
    rig.view->open_panel(dialog);
    rig.key(Key{Key::Named::Enter, 0});
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(rig.open_panels(), 0u);
    rig.key(Key{Key::Named::Enter, 0});
    // Once the dialog has closed, a second Enter goes to the faceplate, not to the stale dialog.
    EXPECT_EQ(runs, 1) << "closed: the faceplate gets the second Enter";

    dialog = make();
    rig.view->open_panel(dialog);
    // Pressing on a button and releasing off it does nothing; only a press and release on the same
    // button acts.
    rig.press(centre(dialog->confirm_rect()));
    rig.release({dialog->confirm_rect().x - 40, dialog->confirm_rect().y});
    EXPECT_EQ(runs, 1) << "a press released off the button does nothing";
    rig.click(centre(dialog->cancel_rect()));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(rig.open_panels(), 0u);
    dialog = make();
    rig.view->open_panel(dialog);
    rig.click(centre(dialog->confirm_rect()));
    EXPECT_EQ(runs, 2);
}

// The save callback records each attempt as folder/name and rejects "Taken5". A rejected attempt
// keeps the dialog open with the error, and the record shows both tries.
TEST(SaveAs, TypedKeysReachTheNameAndARejectedSaveStaysOpen) {
    Rig rig;
    std::vector<std::string> saved;
    auto dialog = std::make_shared<SaveAs>(Rect{0, 0, 1060, 586}, "Init", std::vector<std::string>{"", "Bass", "Keys"},
                                           [&](EditorState&, const std::string& name, const std::string& folder)
                                               -> std::optional<std::string> {
                                               saved.push_back(folder + "/" + name);
                                               if (name == "Taken5") return "A preset with that name exists";
                                               return std::nullopt;
                                           });
    rig.view->open_panel(dialog);
    EXPECT_TRUE(rig.view->takes_text());
    rig.type("Taken5");
    EXPECT_EQ(dialog->name_field().text(), "Taken5") << "the selected initial name is replaced; '5' is a digit";
    rig.key(Key{Key::Named::Enter, 0});
    EXPECT_EQ(dialog->error(), "A preset with that name exists");
    EXPECT_EQ(rig.open_panels(), 1u);
    rig.key(Key{Key::Named::Backspace, 0});
    EXPECT_EQ(dialog->error(), "") << "editing clears the error";
    // The folder list opens as a second panel. ArrowDown moves its selection from the top-level ""
    // row to "Bass", and Enter picks it and closes the list.
    rig.click(centre(dialog->folder_rect()));
    ASSERT_EQ(rig.open_panels(), 2u) << "the folder list opens over the dialog";
    rig.key(Key{Key::Named::ArrowDown, 0});
    rig.key(Key{Key::Named::Enter, 0});
    EXPECT_EQ(rig.open_panels(), 1u);
    EXPECT_EQ(dialog->folder(), "Bass");
    rig.click(centre(dialog->save_rect()));
    EXPECT_EQ(saved, (std::vector<std::string>{"/Taken5", "Bass/Taken"}));
    EXPECT_EQ(rig.open_panels(), 0u);
}

// ask_first runs before the write. A returned string opens a Confirm with that question and a
// Replace button; the write happens only if that is confirmed.
TEST(SaveAs, AsksBeforeReplacingAndKeepsTheDialogWhenTheWriteFails) {
    Rig rig;
    std::vector<std::string> saved;
    auto dialog = std::make_shared<SaveAs>(Rect{0, 0, 1060, 586}, "Pad", std::vector<std::string>{"", "Keys"},
                                           [&](EditorState&, const std::string& name, const std::string& folder)
                                               -> std::optional<std::string> {
                                               if (name == "Locked") return "Locked.preset: Permission denied";
                                               saved.push_back(folder + "/" + name);
                                               return std::nullopt;
                                           });
    // set_root_label names the empty top-level folder row in the folder list.
    dialog->set_root_label("Uncategorised");
    dialog->ask_first([](EditorState&, const std::string& name, const std::string&) -> std::optional<std::string> {
        if (name == "Pad" || name == "Locked") return "Replace \u201C" + name + "\u201D?";
        return std::nullopt;
    });
    rig.view->open_panel(dialog);
    rig.click(centre(dialog->folder_rect()));
    auto* folders = dynamic_cast<List*>(rig.view->panels().back().get());
    ASSERT_NE(folders, nullptr);
    EXPECT_EQ(folders->items()[0].text, "Uncategorised") << "the top level is named, not a blank row";
    // The dialog fills the whole window, so (5, 5) is inside the dialog but outside the folder
    // list, and only the list closes.
    rig.click({5, 5});
    EXPECT_EQ(rig.open_panels(), 1u) << "a press outside closes the folder list only";

    rig.key(Key{Key::Named::Enter, 0});
    auto* question = dynamic_cast<Confirm*>(rig.view->panels().back().get());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->question(), "Replace \u201CPad\u201D?");
    EXPECT_EQ(question->confirm_label(), "Replace");
    rig.click(centre(question->cancel_rect()));
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(rig.open_panels(), 1u) << "cancelling the question leaves Save As open";

    // "Locked" passes the question but fails the write. The callback returns before recording, so
    // saved stays empty and the error is shown.
    dialog->name_field().set_text("Locked");
    rig.key(Key{Key::Named::Enter, 0});
    rig.key(Key{Key::Named::Enter, 0});  // confirms the question
    EXPECT_EQ(rig.open_panels(), 1u);
    EXPECT_EQ(dialog->error(), "Locked.preset: Permission denied");

    dialog->name_field().set_text("Pad");
    rig.key(Key{Key::Named::Enter, 0});
    rig.click(centre(dynamic_cast<Confirm*>(rig.view->panels().back().get())->confirm_rect()));
    EXPECT_EQ(saved, (std::vector<std::string>{"/Pad"}));
    EXPECT_EQ(rig.open_panels(), 0u) << "a confirmed write closes both";
}

// The prompt opens with "Bass" selected. "Keys" is rejected, and typing "2" makes "Keys2", which
// clears the error. Only a press and release both on the confirm button submit, and that closes
// the prompt.
TEST(Prompt, AnErrorKeepsItOpenUntilAnAnswerIsTaken) {
    Rig rig;
    std::vector<std::string> answers;
    auto prompt = std::make_shared<Prompt>(Rect{0, 0, 1060, 586}, "Rename folder", "Bass", "Rename",
                                           [&](EditorState&, const std::string& text) -> std::optional<std::string> {
                                               answers.push_back(text);
                                               if (text == "Keys") return "\u201CKeys\u201D exists";
                                               return std::nullopt;
                                           });
    rig.view->open_panel(prompt);
    EXPECT_TRUE(rig.view->takes_text());
    rig.type("Keys");  // replaces the selected old name
    rig.key(Key{Key::Named::Enter, 0});
    EXPECT_EQ(prompt->error(), "\u201CKeys\u201D exists");
    EXPECT_EQ(rig.open_panels(), 1u);
    rig.type("2");
    EXPECT_EQ(prompt->error(), "") << "editing clears the error";
    rig.press(centre(prompt->confirm_rect()));
    rig.release({prompt->confirm_rect().x - 30, prompt->confirm_rect().y});
    EXPECT_EQ(answers.size(), 1u) << "released off the button: no answer";
    rig.click(centre(prompt->confirm_rect()));
    EXPECT_EQ(answers, (std::vector<std::string>{"Keys", "Keys2"}));
    EXPECT_EQ(rig.open_panels(), 0u);
}

// The anchor (1050, 580) is near the window's bottom-right corner. The menu is moved so its right
// edge is at most 1060 and its bottom sits exactly on 586.
TEST(Menu, StaysInsideTheWindowClosesBeforeItsActionAndOnAPressOutside) {
    Rig rig;
    int runs = 0;
    const Rect window{0, 0, 1060, 586};
    auto make = [&] {
        std::vector<MenuItem> items;
        items.push_back({"Rename", [&] {
                             ++runs;
                             return Reply::open(std::make_shared<Prompt>(window, "Rename", "x", "Rename", nullptr));
                         }});
        // The trailing false disables this item, so clicking its row runs nothing.
        items.push_back({"Delete", [&] {
                             ++runs;
                             return Reply::none();
                         }, false});
        return menu::at({1050, 580}, window, std::move(items));
    };
    auto m = make();
    EXPECT_LE(m->rect().x + m->rect().width, 1060.0f);
    EXPECT_EQ(m->rect().y + m->rect().height, 586.0f);
    rig.view->open_panel(m);
    rig.click(centre(*m->row_rect(1)));
    EXPECT_EQ(runs, 0) << "a disabled item does nothing";
    // The action returns Reply::open with a prompt. The menu closes before the prompt opens, so
    // exactly one panel remains and it is the prompt.
    rig.click(centre(*m->row_rect(0)));
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(rig.open_panels(), 1u);
    EXPECT_NE(dynamic_cast<Prompt*>(rig.view->panels().back().get()), nullptr) << "the menu made way for the prompt";
    rig.key(Key{Key::Named::Escape, 0});
    rig.view->open_panel(make());
    // (100, 100) is far from the bottom-right menu. A press there closes it without running any
    // item.
    rig.click({100, 100});
    EXPECT_EQ(rig.open_panels(), 0u);
    EXPECT_EQ(runs, 1);
}

// Parameter 19 is used as the value cell; the column widths 150 + 120 + 130 fill the 400 px table.
// The second row dims when that parameter's normalized value exceeds 0.9.
TEST(Table, ParameterCellsFormatDragAndWheelAsUndoableEdits) {
    Rig rig;
    const std::uint32_t cutoff = 19, menu_param = six_way();
    auto table = std::make_shared<Table>(Rect{100, 100, 400, 200},
                                         std::vector<Column>{{"Name", 150}, {"Value", 120, Align::Right}, {"Mode", 130}});
    std::vector<Row> rows;
    rows.push_back(Row({Cell::label("Cutoff"), Cell::value(cutoff), Cell::menu(menu_param)}));
    rows.push_back(Row({Cell::label("Dim"), Cell::value(cutoff), Cell::label("")})
                       .dim_when([cutoff](const Model& m) { return m.get_normalized(cutoff) > 0.9f; }));
    table->fill(std::move(rows));
    rig.view->open_panel(table);
    const Model& m = rig.state->model();
    // text formats each cell by kind: a label as given, a value through its parameter's format,
    // and a menu through the label at the current stepped index.
    EXPECT_EQ(table->text(m, 0, 0), "Cutoff");
    EXPECT_EQ(table->text(m, 0, 1), PARAMS[cutoff].format(m.get(cutoff)));
    EXPECT_EQ(table->text(m, 0, 2), std::string(PARAMS[menu_param].labels[static_cast<std::size_t>(m.get(menu_param))]));
    EXPECT_EQ(table->menu(0, 2), std::optional<std::uint32_t>(menu_param));

    const float start = m.get_normalized(cutoff);
    const Point cell = centre(table->cell_rect(0, 1));
    rig.press(cell);
    // Dragging 40 px up adds 0.2 normalized, which implies 200 px cover the full range. Shift with
    // one wheel unit then adds a further 0.001.
    rig.send(raw::Move{{}, {cell.x, cell.y - 40}});
    rig.release({cell.x, cell.y - 40});
    EXPECT_NEAR(m.get_normalized(cutoff), start + 0.2f, 1e-4f) << "200 px cover the range";
    rig.send(raw::Wheel{SHIFT, cell, 0.0f, 1.0f});
    EXPECT_NEAR(m.get_normalized(cutoff), start + 0.201f, 1e-4f) << "fine wheel step";
    // Two undos return to the start, so the drag and the wheel each made exactly one undo step.
    EXPECT_TRUE(rig.state->undo());
    EXPECT_TRUE(rig.state->undo());
    EXPECT_FLOAT_EQ(m.get_normalized(cutoff), start) << "one undo step per drag and per wheel";
    EXPECT_EQ(table->selected(), std::optional<std::size_t>(0));
    // Clicking a menu cell opens that parameter's drop-down over the table, giving two panels.
    rig.click(centre(table->cell_rect(0, 2)));
    EXPECT_EQ(rig.open_panels(), 2u) << "a menu cell opens its drop-down";
}

}  // namespace
}  // namespace kelvo
