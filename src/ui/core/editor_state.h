// The editor's long-lived state: model, controller, UI link, log cursors, shown pages and the use counter. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.h"
#include "patch/param_spec.h"
#include "ui/core/editor_hooks.h"
#include "ui/model/controller.h"
#include "ui/model/layout.h"
#include "ui/model/model.h"

namespace kelvo {

using UiEntries = std::vector<std::pair<std::string, std::string>>;

// What the saved state and the preset display know about the current preset.
struct PresetInfo {
    std::string name;
    std::string comment;
    std::string place;  // "factory:{name}" or "user:{path}"; empty when none
    bool modified = false;
    bool loading = false;  // a preset load is in progress: its values do not mark the session modified
};

// Where a preset the editor loaded came from, in the terms of the host's preset-load notice: a factory
// preset by name, or a user preset by file.
struct PresetOrigin {
    bool factory = false;
    std::string file;  // user presets
    std::string name;  // factory presets
};

class EditorState {
public:
    // Stops the program with `control "{id}" {error}` when the bindings do not fit the layout.
    EditorState(const Layout& layout, std::span<const ParamSpec> specs, std::vector<std::unique_ptr<Binding>> bindings,
                std::unique_ptr<EngineLink> link);
    static std::shared_ptr<EditorState> create(const Layout& layout, std::span<const ParamSpec> specs,
                                               std::vector<std::unique_ptr<Binding>> bindings,
                                               std::unique_ptr<EngineLink> link) {
        return std::make_shared<EditorState>(layout, specs, std::move(bindings), std::move(link));
    }
    EditorState(const EditorState&) = delete;
    EditorState& operator=(const EditorState&) = delete;

    // The use counter: callers that find the state in use skip their work instead of waiting.
    class UseGuard {
    public:
        explicit UseGuard(EditorState& s) noexcept : s_(&s) { ++s_->uses_; }
        UseGuard(UseGuard&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
        UseGuard& operator=(UseGuard&&) = delete;
        ~UseGuard() {
            if (s_) --s_->uses_;
        }

    private:
        EditorState* s_;
    };
    bool in_use() const noexcept { return uses_ > 0; }
    // Empty when the state is already in use.
    std::optional<UseGuard> try_use() noexcept;

    // User edits (origin User), each flushed to the engine.
    void edit(std::uint32_t index, float value);
    void edit_normalized(std::uint32_t index, float x);
    void edit_reset(std::uint32_t index);
    void edit_begin(std::uint32_t index);
    template <class F>
    void edit_group(F&& fn) {
        model_.edit(EditOrigin::User).group(std::forward<F>(fn));
        flush_engine();
    }

    bool undo();
    bool redo();

    void handle_host(const HostMessage& message);
    // Applies the host's automation since the last pump; returns the number of changes.
    std::size_t pump();
    // Sends the log's non-host events to the engine side.
    void flush_engine();

    void show_page(std::uint16_t group, std::uint16_t page);
    std::uint16_t shown_page(std::uint16_t group) const;
    std::span<const std::uint16_t> shown_pages() const noexcept { return pages_; }
    bool take_pages_changed() noexcept { return std::exchange(pages_changed_, false); }

    // True once since the last call when anything went to the engine.
    bool take_state_changed() noexcept { return std::exchange(state_changed_, false); }

    // The editor loaded a preset the host could load too; the shell tells the host once.
    void note_preset_loaded(PresetOrigin origin) { preset_loaded_ = std::move(origin); }
    std::optional<PresetOrigin> take_preset_loaded() { return std::exchange(preset_loaded_, std::nullopt); }

    UiEntries ui_state() const;
    void restore_ui_state(const UiEntries& entries);

    // The view reads the log from its own cursor; while no view is attached the log compacts past it.
    void attach_view() noexcept;
    void detach_view() noexcept { view_attached_ = false; }
    std::uint64_t& view_cursor() noexcept { return view_cursor_; }

    Model& model() noexcept { return model_; }
    const Model& model() const noexcept { return model_; }
    Controller& controller() noexcept { return controller_; }
    const Controller& controller() const noexcept { return controller_; }
    const Layout& layout() const noexcept { return layout_; }
    EngineLink& link() noexcept { return *link_; }
    PresetInfo& preset() noexcept { return preset_; }
    // Panel factories, preset and randomiser seams, status text.
    EditorHooks& hooks() noexcept { return hooks_; }
    const EditorHooks& hooks() const noexcept { return hooks_; }
    void set_panel(ControlId control, PanelFactory factory) { hooks_.set_panel(control, std::move(factory)); }
    const PresetInfo& preset() const noexcept { return preset_; }

private:
    void compact();

    Layout layout_;
    Model model_;
    Controller controller_;
    std::unique_ptr<EngineLink> link_;
    std::uint64_t engine_cursor_ = 0;
    std::uint64_t view_cursor_ = 0;
    bool view_attached_ = false;
    std::vector<std::uint16_t> pages_;
    bool pages_changed_ = false;
    bool state_changed_ = false;
    PresetInfo preset_;
    std::optional<PresetOrigin> preset_loaded_;
    EditorHooks hooks_;
    int uses_ = 0;
};

}  // namespace kelvo
