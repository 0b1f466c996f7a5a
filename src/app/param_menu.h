// The drop-down menu of a stepped or toggle parameter: its labels, the current one selected; choosing one is one
// undo step. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/widgets/list.h"
#include "ui/model/model.h"

namespace kelvo {

// How a choice is applied; the default is begin / set(position) / end on the parameter.
using MenuPick = std::function<void(Edit&, std::uint32_t param, int position)>;

// Opens at `at`, inside the editor window.
std::shared_ptr<List> param_menu(EditorState& state, Point at, std::uint32_t param, MenuPick pick = {});

// Answers the editor's OpenMenu requests with the parameter's menu just below the control.
void install_parameter_menus(EditorState& state);

}  // namespace kelvo
