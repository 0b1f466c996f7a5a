// The preset dialogs built from the widget kit: the browser's yes/no questions and Save As with the session's
// proposal. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/widgets/confirm.h"

namespace kelvo {

class PresetSession;

// The question the browser asks before deleting, 260 x 74 centred in `window`.
std::shared_ptr<Confirm> question(Rect window, std::string text, std::string confirm_label, Confirm::Action action);

// "Save As…" proposing the session's name and folder (`caller_folder` when nothing better is known; none: the
// root), offering the user folders. Saving onto an existing preset asks first; on success the status text says
// "Saved “…”"; a failed write keeps the dialog open with the store's message. The session must outlive it.
std::shared_ptr<SaveAs> save_as_dialog(Rect window, PresetSession& session,
                                       const std::optional<std::string>& caller_folder);

}  // namespace kelvo
