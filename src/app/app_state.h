// The synthesizer's editor state: faceplate, bindings, matrix page and layer confirmations. Main thread.
#pragma once

#include <memory>
#include <string>

#include "app/control_bindings.h"
#include "ui/core/editor_state.h"
#include "ui/core/panel.h"

namespace kelvo {

inline constexpr std::string_view PRODUCT_NAME = "kelvo-2";
inline constexpr std::string_view PRODUCT_VERSION = "0.1.4";

struct AppState {
    std::shared_ptr<EditorState> editor;
    EditLayer edit_layer;  // hand to the randomiser
};

// Builds the editor state for a UI link, with every application panel installed.
AppState state(std::unique_ptr<EngineLink> link);

// Layer 1's sound onto Layer 2 (not its level, mute, pan or detune), then L2 detune 6 cents and Layer 2 on.
void copy_layer(Edit& edit);
// The layer's 75 per-layer parameters and its seven arpeggiator parameters to their defaults.
void reset_layer(Edit& edit, int layer);
// The page shown decides, or the edit layer on the FX page.
int reset_target(const EditorState& state, const EditLayer& edit_layer);

// The layer confirmations' size, centred on the faceplate.
inline constexpr float CONFIRM_WIDTH = 260.0f;
inline constexpr float CONFIRM_HEIGHT = 74.0f;

// Registers the copy and reset confirmations for their header buttons.
void install_layer_confirmations(EditorState& state, const EditLayer& edit_layer);

}  // namespace kelvo
