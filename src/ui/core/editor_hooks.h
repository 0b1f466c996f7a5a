// What the editor state holds beside the model: panel factories, preset and randomiser seams, status and tooltip
// policy. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ui/core/theme.h"
#include "ui/model/model.h"
#include "ui/text/rect.h"

namespace kelvo {

class EditorState;
class Panel;
class EditorWidget;

// Given the editor state, the widget that draws a control instead of the framework's.
using WidgetFactory = std::function<std::unique_ptr<EditorWidget>(EditorState&)>;

// Given the editor state, an optional panel. Shared, so panels can hand out weak references to themselves.
using PanelFactory = std::function<std::shared_ptr<Panel>(EditorState&)>;

// Outcome of saving the current preset in place.
struct SaveOutcome {
    enum class Kind : std::uint8_t { Saved, NeedsSaveAs, Failed };
    Kind kind = Kind::Failed;
    std::string text;  // Saved: the preset name; Failed: the message
};

// A live control whose drawing moved and the part of it (logical) to repaint.
struct LiveDamage {
    ControlId control = 0;
    Rect part;
};

// Seams to the preset session, the randomiser and the live view; an empty one does nothing.
struct EditorActions {
    std::function<std::optional<std::string>(EditorState&, bool next)> step_preset;  // a message, if any
    std::function<SaveOutcome(EditorState&)> save_preset;
    std::function<void(EditorState&)> init_preset;
    std::function<void(EditorState&)> random_preset;
    std::function<std::shared_ptr<Panel>(EditorState&, ControlId)> browser;
    std::function<std::shared_ptr<Panel>(EditorState&)> save_as;
    std::function<std::shared_ptr<Panel>(EditorState&, ControlId, std::uint32_t param)> menu;
    std::function<void(EditorState&, std::uint32_t param, float value)> match_level;
    // Files dropped on the editor window; true when any was taken.
    std::function<bool(EditorState&, std::span<const std::string> paths)> drop_files;
    // Once per frame: telemetry into the live view; appends the parts of controls whose drawing moved. While the
    // editor is not `shown` only what must stay current is read, and nothing is appended.
    std::function<void(EditorState&, double now, bool shown, std::vector<LiveDamage>& damage)> live;
    // Finished preset import/export jobs; the text becomes the status text.
    std::function<std::optional<std::string>(EditorState&)> poll_jobs;
};

struct EditorHooks {
    std::vector<std::pair<ControlId, PanelFactory>> panels;
    std::vector<std::pair<ControlId, WidgetFactory>> widgets;  // live or session-dependent controls
    theme::Colours colours = theme::DEFAULT;
    // The clipboard's text for pasting into text fields; the window fills it in (empty: pasting does nothing).
    std::function<std::optional<std::string>()> clipboard;  // installed while the editor draws; a change repaints everything
    EditorActions actions;
    std::optional<std::string> status;  // shown in the preset display
    std::uint64_t status_serial = 0;    // counts status changes so views notice them
    // When false, only bindings' own texts (and the preset name) become tooltips.
    bool generic_tooltips = true;
    std::string product;  // name and version the presets are written with
    std::string version;

    // Registers or replaces.
    void set_panel(ControlId control, PanelFactory factory);
    const PanelFactory* panel_for(ControlId control) const;
    // Registers or replaces; views built afterwards use it.
    void set_widget(ControlId control, WidgetFactory factory);
    const WidgetFactory* widget_for(ControlId control) const;
    void set_status(std::optional<std::string> text);
};

}  // namespace kelvo
