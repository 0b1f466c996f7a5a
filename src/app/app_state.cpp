// The application's editor state and layer confirmations. Main thread.
#include "app/app_state.h"

#include "app/faceplate.h"
#include "app/matrix_page.h"
#include "engine/params.h"
#include "ui/core/theme.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/list.h"

namespace kelvo {
namespace {

// Layer block positions kept by a layer copy.
constexpr int LAYER_LEVEL = 38, LAYER_MUTE = 39, LAYER_PAN = 40, LAYER_DETUNE = 41;
constexpr float COPY_DETUNE_CENTS = 6.0f;

void gesture(Edit& edit, std::uint32_t index, float value) {
    edit.begin(index);
    edit.set(index, value);
    edit.end(index);
}

}  // namespace

void copy_layer(Edit& edit) {
    edit.group([](Edit& e) {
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
        for (int k = 0; k < LAYER_BLOCK; ++k) e.reset(static_cast<std::uint32_t>(LAYER_BLOCK * layer + k));
        for (int k = 0; k < ARP_FIELDS; ++k) e.reset(static_cast<std::uint32_t>(ARP_FIRST + ARP_FIELDS * layer + k));
    });
}

int reset_target(const EditorState& state, const EditLayer& edit_layer) {
    const std::uint16_t page = state.shown_page(0);
    if (page == static_cast<std::uint16_t>(Page::Layer1)) return 0;
    if (page == static_cast<std::uint16_t>(Page::Layer2)) return 1;
    return edit_layer->layer;
}

ConfirmPanel::ConfirmPanel(std::string text, std::string button, std::function<void(Edit&)> action, Rect faceplate)
    : text_(std::move(text)),
      button_(std::move(button)),
      action_(std::move(action)),
      rect_{faceplate.x + (faceplate.width - WIDTH) / 2.0f, faceplate.y + (faceplate.height - HEIGHT) / 2.0f, WIDTH,
            HEIGHT} {}

Rect ConfirmPanel::button_rect() const {
    // Bottom right, where the dialog form places its confirming button.
    constexpr float W = 80.0f, H = 22.0f, MARGIN = 8.0f;
    return {rect_.x + rect_.width - MARGIN - W, rect_.y + rect_.height - MARGIN - H, W, H};
}

Reply ConfirmPanel::confirm() {
    auto action = action_;
    return Reply::run([action](EditorState& s) {
               Edit e = s.model().edit(EditOrigin::User);
               e.group([&](Edit& g) { action(g); });
           }).and_then(Reply::close());
}

Reply ConfirmPanel::input(EditorState&, const RawKind& event) {
    if (const auto* key = std::get_if<raw::KeyInput>(&event)) {
        if (key->pressed && key->key.named == Key::Named::Enter) return confirm();
    } else if (const auto* down = std::get_if<raw::ButtonDown>(&event)) {
        if (down->button == 0 && button_rect().contains(down->at.x, down->at.y)) return confirm();
    }
    return Reply::none();
}

void ConfirmPanel::draw(cairo_t* cr, float scale) {
    using namespace theme;
    dialog::fill_rounded(cr, rect_, colour(BACKGROUND), 6.0f);
    dialog::outline_in(cr, scale, rect_, colour(FAINT), 6.0f);
    dialog::label(cr, scale, text_, {rect_.x + 10.0f, rect_.y + 10.0f, rect_.width - 20.0f, 18.0f}, colour(TEXT),
                  Align::Left, 12.0f);
    dialog::button(cr, scale, button_, button_rect(), dialog::Look::Plain);
}

void install_layer_confirmations(EditorState& state, const EditLayer& edit_layer) {
    const Rect face{0.0f, 0.0f, state.layout().width, state.layout().height};
    state.set_panel(ctl::COPY_LAYER, [face](EditorState&) {
        return std::make_unique<ConfirmPanel>("Copy Layer 1 onto Layer 2?", "Copy", copy_layer, face);
    });
    state.set_panel(ctl::RESET_LAYER, [face, edit_layer](EditorState& s) {
        const int layer = reset_target(s, edit_layer);
        return std::make_unique<ConfirmPanel>(str_cat("Reset Layer ", std::to_string(layer + 1), "?"), "Reset",
                                              [layer](Edit& e) { reset_layer(e, layer); }, face);
    });
}

AppState state(std::unique_ptr<EngineLink> link) {
    AppState app;
    app.edit_layer = std::make_shared<EditLayerCell>();
    app.editor = EditorState::create(faceplate_layout(), PARAMS, controls_for(app.edit_layer), std::move(link));
    EditorState& s = *app.editor;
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
