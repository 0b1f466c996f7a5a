// Panel registry and status text. Main thread.
#include "ui/core/editor_hooks.h"

namespace kelvo {

void EditorHooks::set_panel(ControlId control, PanelFactory factory) {
    // A linear search keeps one entry per control: registering again replaces the factory in
    // place.
    for (auto& [id, f] : panels) {
        if (id == control) {
            f = std::move(factory);
            return;
        }
    }
    panels.emplace_back(control, std::move(factory));
}

const PanelFactory* EditorHooks::panel_for(ControlId control) const {
    for (const auto& [id, f] : panels) {
        // The pointer is into panels and goes stale when set_panel appends and the vector
        // reallocates.
        if (id == control) return &f;
    }
    return nullptr;
}

void EditorHooks::set_widget(ControlId control, WidgetFactory factory) {
    // Same register-or-replace scheme as set_panel, on the widgets list.
    for (auto& [id, f] : widgets) {
        if (id == control) {
            f = std::move(factory);
            return;
        }
    }
    widgets.emplace_back(control, std::move(factory));
}

const WidgetFactory* EditorHooks::widget_for(ControlId control) const {
    for (const auto& [id, f] : widgets) {
        if (id == control) return &f;
    }
    return nullptr;
}

void EditorHooks::set_status(std::optional<std::string> text) {
    // status_serial moves only on a real change, so views comparing serials react once per
    // distinct text.
    if (text == status) return;
    status = std::move(text);
    ++status_serial;
}

}  // namespace kelvo
