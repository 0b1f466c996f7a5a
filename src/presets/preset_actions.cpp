// Preset session behind the editor state's request seams.
#include "presets/preset_actions.h"

namespace kelvo {

// Each action captures the shared session, which keeps it alive for as long as the editor holds
// the actions; the EditorState argument is not used.
void install_preset_actions(EditorState& editor, std::shared_ptr<PresetSession> session) {
    EditorActions& actions = editor.hooks().actions;
    actions.step_preset = [session](EditorState&, bool next) -> std::optional<std::string> {
        (void)session->step_preset(next);
        return session->take_flash();
    };
    actions.save_preset = [session](EditorState&) {
        auto saved = session->save_preset_in_place();
        // A failure carries its message; a successful save reports the session's name, or an empty
        // text when it has none.
        if (!saved) return SaveOutcome{SaveOutcome::Kind::Failed, saved.error()};
        if (saved.value() == SaveInPlace::NeedsSaveAs) return SaveOutcome{SaveOutcome::Kind::NeedsSaveAs, {}};
        return SaveOutcome{SaveOutcome::Kind::Saved, session->name().value_or("")};
    };
    actions.init_preset = [session](EditorState&) { session->init_preset(); };
    actions.poll_jobs = [session](EditorState&) {
        std::optional<std::string> shown = session->poll_io();
        // An import's outcome is both flashed and returned; show it once.
        if (shown) (void)session->take_flash();
        return shown;
    };
}

}  // namespace kelvo
