// The application's editor state and layer confirmations. Main thread.
#include "app/app_state.h"

#include "app/faceplate.h"
#include "app/matrix_page.h"
#include "patch/params.h"
#include "ui/core/theme.h"
#include "ui/widgets/confirm.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/list.h"

namespace kelvo {
namespace {

// Layer block positions kept by a layer copy.
constexpr int LAYER_LEVEL = 38, LAYER_MUTE = 39, LAYER_PAN = 40, LAYER_DETUNE = 41;
// Written into Layer 2's detune after a copy, since the copy loop skips the detune position.
constexpr float COPY_DETUNE_CENTS = 6.0f;

// Wraps one write in begin and end, so it is recorded as a whole gesture rather than a bare set.
void gesture(Edit& edit, std::uint32_t index, float value) {
    edit.begin(index);
    edit.set(index, value);
    edit.end(index);
}

}  // namespace

void copy_layer(Edit& edit) {
    edit.group([](Edit& e) {
        // Layer 1 occupies indices 0 to LAYER_BLOCK-1 and Layer 2 the next LAYER_BLOCK, so
        // position k is copied from k to LAYER_BLOCK + k; positions 38 to 41 keep Layer 2's own
        // values.
        for (int k = 0; k < LAYER_BLOCK; ++k) {
            if (k == LAYER_LEVEL || k == LAYER_MUTE || k == LAYER_PAN || k == LAYER_DETUNE) continue;
            gesture(e, static_cast<std::uint32_t>(LAYER_BLOCK + k), e.model().get(static_cast<std::uint32_t>(k)));
        }
        gesture(e, LAYER_BLOCK + LAYER_DETUNE, COPY_DETUNE_CENTS);
        gesture(e, LAYER2_ON, 1.0f);
    });
}

void reset_layer(Edit& edit, int layer) {
    edit.group([layer](Edit& e) {
        // Layer n's block starts at LAYER_BLOCK * n and its arpeggiator fields at ARP_FIRST +
        // ARP_FIELDS * n; for layer 1, the first reset index is LAYER_BLOCK.
        for (int k = 0; k < LAYER_BLOCK; ++k) e.reset(static_cast<std::uint32_t>(LAYER_BLOCK * layer + k));
        for (int k = 0; k < ARP_FIELDS; ++k) e.reset(static_cast<std::uint32_t>(ARP_FIRST + ARP_FIELDS * layer + k));
    });
}

int reset_target(const EditorState& state, const EditLayer& edit_layer) {
    // Only the first shown page is consulted; any page other than the two layer pages defers to
    // the edit layer.
    const std::uint16_t page = state.shown_page(0);
    if (page == static_cast<std::uint16_t>(Page::Layer1)) return 0;
    if (page == static_cast<std::uint16_t>(Page::Layer2)) return 1;
    return edit_layer->layer;
}

namespace {

// The question's action: one undo group, sent to the engine, then the dialog closes.
Confirm::Action as_one_step(std::function<void(Edit&)> action) {
    return [action = std::move(action)](EditorState& s) {
        // Each answer opens its own edit with user origin, so the captured action can run again
        // for a later dialog.
        Edit e = s.model().edit(EditOrigin::User);
        e.group([&](Edit& g) { action(g); });
        // The engine is flushed before the dialog closes, so the changes reach it at once.
        s.flush_engine();
        return Reply::close();
    };
}

}  // namespace

void install_layer_confirmations(EditorState& state, const EditLayer& edit_layer) {
    const Rect face = dialog::centred_over(CONFIRM_WIDTH, CONFIRM_HEIGHT,
                                           Rect{0.0f, 0.0f, state.layout().width, state.layout().height});
    state.set_panel(ctl::COPY_LAYER, [face](EditorState&) {
        return std::make_shared<Confirm>(face, "Copy Layer 1 onto Layer 2?", "Copy", as_one_step(copy_layer));
    });
    state.set_panel(ctl::RESET_LAYER, [face, edit_layer](EditorState& s) {
        // The target is worked out when the question opens, not at install time, so it follows the
        // page shown then; the title counts layers from 1.
        const int layer = reset_target(s, edit_layer);
        return std::make_shared<Confirm>(face, str_cat("Reset Layer ", std::to_string(layer + 1), "?"), "Reset",
                                          as_one_step([layer](Edit& e) { reset_layer(e, layer); }));
    });
}

AppState state(std::unique_ptr<EngineLink> link) {
    AppState app;
    // The cell is made first because the controls and the reset question both hold it.
    app.edit_layer = std::make_shared<EditLayerCell>();
    app.editor = EditorState::create(faceplate_layout(), PARAMS, controls_for(app.edit_layer), std::move(link));
    EditorState& s = *app.editor;
    // Both installers register on the editor, so they run after it exists.
    matrix::install(s);
    install_layer_confirmations(s, app.edit_layer);
    // Only the bindings' own texts become tooltips: split, LFO 2 link and arpeggiator controls show none.
    s.hooks().generic_tooltips = false;
    s.hooks().product = PRODUCT_NAME;
    s.hooks().version = PRODUCT_VERSION;
    // The synthesizer's selection colour is its blue, not the framework's red.
    s.hooks().colours[theme::SELECTION] = {31, 156, 255, 150};
    s.hooks().actions.menu = [](EditorState& e, ControlId control, std::uint32_t param) -> std::unique_ptr<Panel> {
        return dropdown::menu(e, control, param);
    };
    return app;
}

}  // namespace kelvo
