// Preset session behind the editor state's request seams.
#include "app/browser/preset_actions.h"

#include "app/browser/browser.h"
#include "app/browser/browser_dialogs.h"

namespace kelvo {

// Each lambda keeps its own shared_ptr to the session, so the session lives as long as the
// editor's hooks hold these actions.
void install_preset_actions(EditorState& editor, std::shared_ptr<PresetSession> session) {
    EditorActions& actions = editor.hooks().actions;
    actions.step_preset = [session](EditorState&, bool next) -> std::optional<std::string> {
        (void)session->step_preset(next);
        return session->take_flash();
    };
    actions.save_preset = [session](EditorState&) {
        auto saved = session->save_preset_in_place();
        // Three outcomes: a write error gives Failed with its message, a preset with no user place
        // gives NeedsSaveAs, and anything else gives Saved with the current name.
        if (!saved) return SaveOutcome{SaveOutcome::Kind::Failed, saved.error()};
        if (saved.value() == SaveInPlace::NeedsSaveAs) return SaveOutcome{SaveOutcome::Kind::NeedsSaveAs, {}};
        return SaveOutcome{SaveOutcome::Kind::Saved, session->name().value_or("")};
    };
    actions.init_preset = [session](EditorState&) { session->init_preset(); };
    // The window is the layout's full size at the origin, recomputed on each call so panels centre
    // in the editor's current size.
    const auto window = [](const EditorState& s) { return Rect{0.0f, 0.0f, s.layout().width, s.layout().height}; };
    actions.browser = [session, window](EditorState& s, ControlId) -> std::shared_ptr<Panel> {
        // Passing the current status serial lets the new browser treat status texts set before it
        // opened as old news.
        return std::make_shared<PresetBrowser>(*session, window(s), s.hooks().status_serial);
    };
    // From the faceplate, a preset with no better place is proposed for the root.
    actions.save_as = [session, window](EditorState& s) -> std::shared_ptr<Panel> {
        return save_as_dialog(window(s), *session, std::nullopt);
    };
    actions.drop_files = [session](EditorState& s, std::span<const std::string> paths) {
        // The return value says whether any dropped path looked like an import file. The flash
        // text, if any, becomes the editor's status.
        const bool taken = session->import_drop(paths);
        if (auto text = session->take_flash()) s.hooks().set_status(std::move(*text));
        return taken;
    };
    actions.poll_jobs = [session](EditorState&) {
        // poll_io returns flash_ for imports without clearing it. Taking it here stops a later
        // take_flash, such as the one after a step, from showing the same text again.
        std::optional<std::string> shown = session->poll_io();
        // An import's outcome is both flashed and returned; show it once.
        if (shown) (void)session->take_flash();
        return shown;
    };
}

}  // namespace kelvo
