// A layer's engine-side settings: its 16 routing slots and 110 engine values. Audio thread after creation.
#pragma once

#include <array>

#include "patch/modulation.h"
#include "patch/params.h"

namespace kelvo {

struct LayerState {
    std::array<RoutingSlot, MATRIX_SLOTS> slots = {};
    std::array<float, PARAM_ID_COUNT> values = {};

    float value(ParamId id) const noexcept { return values[static_cast<std::size_t>(id)]; }

    // Every ParamId at its engine default, the three default routes and the table's slot depths.
    static LayerState factory_default() noexcept;
};

}  // namespace kelvo
