// libFuzzer target: any bytes through the preset reader; what it accepts must write and read back to the same values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "patch/params.h"
#include "presets/preset.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = Preset::parse(text);
    if (!parsed) return 0;
    const Preset& preset = parsed.value();
    // Whatever the reader accepts is written back with the same parameter table and read again; a
    // failure or a different value count aborts.
    const auto again = Preset::parse(preset.to_text(PARAMS));
    if (!again || again.value().values.size() != preset.values.size()) std::abort();
    for (std::size_t i = 0; i < preset.values.size(); ++i) {
        const float a = preset.values[i].value;
        const float b = again.value().values[i].value;
        if (preset.values[i].id != again.value().values[i].id) std::abort();
        // NaN never equals itself, so two NaNs count as the same value.
        if (!(a == b || (std::isnan(a) && std::isnan(b)))) std::abort();
    }
    const auto values = preset.values_for(PARAMS);
    for (int i = 0; i < PARAM_COUNT; ++i) {
        // Every value handed out per parameter must already lie inside that parameter's clamp
        // range.
        if (PARAMS[i].clamp(values[i]) != values[i]) std::abort();
    }
    (void)this_build().accepts(preset.product, preset.version);
    return 0;
}
