// The header's preset display: the current preset's name, its place and an edited mark, with the stepping arrows;
// a new status text shows in place of the name for a moment. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "presets/factory_presets.h"
#include "ui/core/editor_state.h"
#include "ui/core/widget.h"

namespace kelvo {

// What the display shows, without pixels.
struct PresetShown {
    std::string name;   // "Init" when no preset is current
    std::string place;  // the factory category, the user folder, "User" for the root; empty when none
    bool modified = false;
    std::optional<std::string> flash;  // a status text shown instead of the name and place

    bool operator==(const PresetShown&) const = default;
};

// The display's content for the editor's current preset, without any status text.
PresetShown preset_shown(const PresetInfo& info, std::span<const FactoryPreset> factory = FACTORY_PRESETS);

class PresetDisplay final : public EditorWidget {
public:
    static constexpr double FLASH_MS = 2500.0;

    // `clock` gives the editor's frame time in milliseconds.
    explicit PresetDisplay(std::function<double()> clock) : clock_(std::move(clock)) {}
    bool update(EditorState& state) override;
    void draw(cairo_t* cr, const Control& control, float scale, const ControlDisplay& display) override;
    bool draws_dimmed() const override { return true; }

    const PresetShown& shown() const noexcept { return shown_; }

private:
    std::function<double()> clock_;
    PresetShown shown_;
    std::uint64_t status_serial_ = 0;
    std::optional<double> flash_since_;
    bool started_ = false;
};

// Registers the display for the preset control; `clock` as above.
void install_preset_display(EditorState& state, std::function<double()> clock);

}  // namespace kelvo
