// Connects a preset session to the editor state's request seams: step, save in place, init and file-dialog polling.
// Main thread.
#pragma once

#include <memory>

#include "app/browser/preset_session.h"

namespace kelvo {

// The editor state keeps the session alive through its hooks; the session refers back to the editor state,
// which therefore must be the same one it was built on.
void install_preset_actions(EditorState& editor, std::shared_ptr<PresetSession> session);

}  // namespace kelvo
