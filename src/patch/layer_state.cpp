// Factory state of one layer.
#include "patch/layer_state.h"

#include <algorithm>

namespace kelvo {

LayerState LayerState::factory_default() noexcept {
    LayerState s;
    // Each engine value starts at its descriptor's default.
    for (int i = 0; i < PARAM_ID_COUNT; ++i) {
        s.values[static_cast<std::size_t>(i)] = PARAM_DESCS[static_cast<std::size_t>(i)].default_value;
    }
    for (int k = 0; k < MATRIX_SLOTS; ++k) {
        RoutingSlot& slot = s.slots[static_cast<std::size_t>(k)];
        // Slot fields come from the PARAMS entries that routing_index gives for k with fields 0, 1
        // and 2. "on" is true when that default is at least 0.5.
        slot.on = PARAMS[static_cast<std::size_t>(routing_index(0, k, 0))].default_value >= 0.5f ? 1 : 0;
        slot.source = static_cast<std::uint8_t>(PARAMS[static_cast<std::size_t>(routing_index(0, k, 1))].default_value);
        slot.dest = static_cast<std::uint8_t>(PARAMS[static_cast<std::size_t>(routing_index(0, k, 2))].default_value);
        const float depth = std::clamp(PARAMS[static_cast<std::size_t>(LAYER_SOUND_PARAMS + k)].default_value, -1.0f, 1.0f);
        slot.depth = depth;
        // The clamped depth is written back into values as well, so the slot depth and the value
        // array agree.
        s.values[static_cast<std::size_t>(to_int(ParamId::matrix_slot0_depth) + k)] = depth;
    }
    return s;
}

}  // namespace kelvo
