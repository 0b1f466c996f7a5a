// Editor state core. Main thread.
#include "ui/core/editor_state.h"

#include "base/check.h"

namespace kelvo {
namespace {

Controller build_controller(const Layout& layout, std::span<const ParamSpec> specs,
                            std::vector<std::unique_ptr<Binding>> bindings) {
    auto built = Controller::build(layout, specs, std::move(bindings));
    // Controller::build yields either a controller or an error text; an error text stops the
    // program.
    if (auto* error = std::get_if<std::string>(&built)) check_failed(error->c_str(), __FILE__, __LINE__);
    return std::move(std::get<Controller>(built));
}

}  // namespace

EditorState::EditorState(const Layout& layout, std::span<const ParamSpec> specs,
                         std::vector<std::unique_ptr<Binding>> bindings, std::unique_ptr<EngineLink> link)
    : layout_(layout),
      model_(specs),
      controller_(build_controller(layout, specs, std::move(bindings))),
      link_(std::move(link)) {
    // A null link stops the program, since edits and page changes are sent through it.
    KELVO_CHECK(link_ != nullptr, "the editor state needs a link");
    KELVO_CHECK(layout.groups.size() <= 65536, "page groups fit u16");
    // Both cursors start at the log's end, so earlier log events are neither sent to the engine
    // nor shown to a view.
    engine_cursor_ = model_.log().end();
    view_cursor_ = model_.log().end();
    pages_.assign(layout.groups.size(), 0);
    // Tells the engine that every group starts on page 0, keeping it in step with pages_.
    for (std::size_t g = 0; g < pages_.size(); ++g) link_->send(EngineEvent::shown(static_cast<std::uint16_t>(g), 0));
}

std::optional<EditorState::UseGuard> EditorState::try_use() noexcept {
    // A guard is returned only when no other use is active. It raises the counter and lowers it
    // when destroyed.
    if (in_use()) return std::nullopt;
    return std::optional<UseGuard>(std::in_place, *this);
}

void EditorState::edit(std::uint32_t index, float value) {
    Edit e = model_.edit(EditOrigin::User);
    // Begin, set and end make one complete gesture around a single value change.
    e.begin(index);
    e.set(index, value);
    e.end(index);
    flush_engine();
}

void EditorState::edit_normalized(std::uint32_t index, float x) {
    Edit e = model_.edit(EditOrigin::User);
    e.begin(index);
    e.set_normalized(index, x);
    e.end(index);
    flush_engine();
}

void EditorState::edit_reset(std::uint32_t index) {
    model_.edit(EditOrigin::User).reset(index);
    flush_engine();
}

void EditorState::edit_begin(std::uint32_t index) {
    // Opens a gesture without closing it; the begin reaches the engine at once.
    model_.edit(EditOrigin::User).begin(index);
    flush_engine();
}

bool EditorState::undo() {
    // Whatever undo writes to the log is flushed, so the engine follows the restored values.
    const bool changed = model_.undo();
    flush_engine();
    return changed;
}

bool EditorState::redo() {
    const bool changed = model_.redo();
    flush_engine();
    return changed;
}

void EditorState::handle_host(const HostMessage& message) {
    Controller::handle_host(model_, message);
    flush_engine();
    // A full host state also reloads every engine-side value and marks the state changed.
    if (std::holds_alternative<HostState>(message)) {
        link_->load(model_.values());
        state_changed_ = true;
    }
}

std::size_t EditorState::pump() {
    std::size_t changes = 0;
    link_->poll_host([&](std::uint32_t index, float value) {
        Controller::handle_host(model_, HostValue{index, value});
        // Each polled value counts as one change, repeats included.
        ++changes;
    });
    // Host events are not sent on, but flushing still moves past them and lets the log compact.
    flush_engine();
    return changes;
}

void EditorState::flush_engine() {
    const auto [a, b] = model_.log().read(engine_cursor_);
    bool value_sent = false;
    for (auto slice : {a, b}) {
        for (const ParamEvent& e : slice) {
            // Host-origin events are not echoed back. Every other event marks the state changed.
            if (e.origin == EditOrigin::Host) continue;
            switch (e.kind) {
                case ParamEvent::Kind::Set:
                    link_->send(EngineEvent::param_value(e.index, e.value));
                    value_sent = true;
                    break;
                case ParamEvent::Kind::Begin: link_->send(EngineEvent::gesture_begin(e.index)); break;
                case ParamEvent::Kind::End: link_->send(EngineEvent::gesture_end(e.index)); break;
            }
            state_changed_ = true;
        }
    }
    // Only value sets mark the preset modified, not gestures alone, and never while a preset is
    // loading.
    if (value_sent && !preset_.loading && !preset_.modified) preset_.modified = true;
    compact();
}

void EditorState::compact() {
    // With a view attached, the log keeps what the view has not read. Detached, only the engine
    // cursor holds events back.
    if (view_attached_) {
        const std::uint64_t cursors[] = {engine_cursor_, view_cursor_};
        model_.log().compact(cursors);
    } else {
        const std::uint64_t cursors[] = {engine_cursor_};
        model_.log().compact(cursors);
    }
}

void EditorState::attach_view() noexcept {
    view_attached_ = true;
    // The view starts at the log's end and sees only later events.
    view_cursor_ = model_.log().end();
}

void EditorState::show_page(std::uint16_t group, std::uint16_t page) {
    KELVO_CHECK(group < pages_.size(), "page group index out of range");
    const PageGroup& g = layout_.groups[group];
    // An out-of-range page stops the program with a message naming the group and the page.
    if (page >= g.pages.size()) {
        const std::string msg = "page group " + std::string(g.name) + " has no page " + std::to_string(page);
        check_failed(msg.c_str(), __FILE__, __LINE__);
    }
    // Showing the page already shown sends nothing and leaves pages_changed_ unset.
    if (pages_[group] == page) return;
    pages_[group] = page;
    pages_changed_ = true;
    link_->send(EngineEvent::shown(group, page));
}

std::uint16_t EditorState::shown_page(std::uint16_t group) const {
    KELVO_CHECK(group < pages_.size(), "page group index out of range");
    return pages_[group];
}

UiEntries EditorState::ui_state() const {
    // modified is stored as the text true or false.
    return {{"preset.name", preset_.name},
            {"preset.comment", preset_.comment},
            {"preset.place", preset_.place},
            {"preset.modified", preset_.modified ? "true" : "false"}};
}

void EditorState::restore_ui_state(const UiEntries& entries) {
    // Unknown keys are ignored and missing keys keep current values. Any text other than true
    // reads as not modified.
    for (const auto& [key, value] : entries) {
        if (key == "preset.name") preset_.name = value;
        else if (key == "preset.comment") preset_.comment = value;
        else if (key == "preset.place") preset_.place = value;
        else if (key == "preset.modified") preset_.modified = value == "true";
    }
}

}  // namespace kelvo
