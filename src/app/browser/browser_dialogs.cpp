// Preset questions and Save As. Main thread.
#include "app/browser/browser_dialogs.h"

#include <algorithm>

#include "app/browser/preset_session.h"
#include "presets/preset_store.h"
#include "presets/text.h"
#include "ui/widgets/dialog.h"

namespace kelvo {
namespace {

// The dialog names the top level by the empty folder; the store by none.
std::optional<std::string> store_folder(const std::string& folder) {
    // The dialog's empty folder string stands for the root, which the store takes as none; any
    // other name passes through unchanged, so "" becomes none and "Bass" stays "Bass".
    if (folder.empty()) return std::nullopt;
    return folder;
}

}  // namespace

// Builds a fixed 260 by 74 confirm dialog centred over the window and passes the text, button
// label and action to Confirm as given.
std::shared_ptr<Confirm> question(Rect window, std::string text, std::string confirm_label, Confirm::Action action) {
    return std::make_shared<Confirm>(dialog::centred_over(260.0f, 74.0f, window), std::move(text),
                                     std::move(confirm_label), std::move(action));
}

std::shared_ptr<SaveAs> save_as_dialog(Rect window, PresetSession& session,
                                       const std::optional<std::string>& caller_folder) {
    SaveAsProposal p = session.propose_save_as(caller_folder);
    // Slot 0 is the empty string for the root, so the dialog lists the root first and then the
    // session's user folders in proposal order.
    std::vector<std::string> folders{std::string()};
    folders.insert(folders.end(), p.folder_choices.begin(), p.folder_choices.end());
    std::size_t chosen = 0;
    if (p.folder) {
        // The search starts after the root slot. A proposed folder that is not among the choices
        // leaves `chosen` at 0, the root. Example: choices {"Bass","Pads"} and proposal "Pads"
        // give {"", "Bass", "Pads"} and chosen 2.
        const auto it = std::find(folders.begin() + 1, folders.end(), *p.folder);
        if (it != folders.end()) chosen = static_cast<std::size_t>(it - folders.begin());
    }
    // Holds the session by reference, which is why the session must outlive the dialog. It returns
    // the store's error to keep the dialog open, and none on success.
    auto save = [&session](EditorState& state, const std::string& name,
                           const std::string& folder) -> std::optional<std::string> {
        const std::string trimmed(trim(name));
        if (Status s = session.write_user_preset(trimmed, store_folder(folder)); !s) return s.error();
        // Prefers the name the write stored through set_current, so the status shows the validated
        // name rather than the raw input.
        state.hooks().set_status(cat("Saved ", curly_quoted(session.name().value_or(trimmed))));
        return std::nullopt;
    };
    auto dialog = std::make_shared<SaveAs>(window, p.name, std::move(folders), std::move(save));
    dialog->set_folder(chosen);
    dialog->set_root_label(std::string(ROOT_LABEL));
    // Runs before saving. A question comes back only when a preset already exists at that name and
    // folder.
    dialog->ask_first([&session](EditorState&, const std::string& name, const std::string& folder) {
        return session.replace_question(name, store_folder(folder));
    });
    return dialog;
}

}  // namespace kelvo
