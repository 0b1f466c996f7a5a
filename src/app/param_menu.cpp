// Parameter drop-down menus. Main thread.
#include "app/param_menu.h"

#include <string>

#include "ui/core/editor_state.h"

namespace kelvo {

// Item i stores position i, so choosing the third label writes 2.0 to the parameter unless a
// custom pick decides otherwise.
std::shared_ptr<List> param_menu(EditorState& state, Point at, std::uint32_t param, MenuPick pick) {
    const ParamSpec& spec = state.model().spec(param);
    std::vector<MenuItem> items;
    for (std::size_t i = 0; i < spec.labels.size(); ++i) {
        const int position = static_cast<int>(i);
        // The item and the Reply capture param, position and pick by value, because the action
        // runs later, after this function has returned.
        items.push_back({std::string(spec.labels[i]), [param, position, pick]() {
                             return Reply::run([param, position, pick](EditorState& s) {
                                 Edit e = s.model().edit(EditOrigin::User);
                                 // The group makes the whole choice one undo step, whether the
                                 // custom pick writes several parameters or the default writes
                                 // this one.
                                 e.group([&](Edit& g) {
                                     if (pick) {
                                         pick(g, param, position);
                                     } else {
                                         g.begin(param);
                                         g.set(param, static_cast<float>(position));
                                         g.end(param);
                                     }
                                 });
                                 // Called once the group has closed, so it sees the finished edit.
                                 s.flush_engine();
                             });
                         }});
    }
    const float current = state.model().get(param);
    std::optional<std::size_t> selected;
    // The current value truncates to a position: 2.0 selects item 2, while a negative value or one
    // at or past the label count leaves nothing selected.
    if (current >= 0.0f && static_cast<std::size_t>(current) < items.size()) selected = static_cast<std::size_t>(current);
    // The window spans the whole layout, so menu::at keeps the menu inside the editor.
    const Rect window{0.0f, 0.0f, state.layout().width, state.layout().height};
    return menu::at(at, window, std::move(items), selected);
}

void install_parameter_menus(EditorState& state) {
    state.hooks().actions.menu = [](EditorState& s, ControlId control, std::uint32_t param) -> std::shared_ptr<Panel> {
        // Parameters outside the model and parameters without labels get no menu.
        if (param >= s.model().size() || s.model().spec(param).labels.empty()) return nullptr;
        const Control& c = s.layout().controls[control];
        // The menu opens at the control's left edge, just below its bottom.
        return param_menu(s, Point{c.x, c.y + c.height}, param);
    };
}

}  // namespace kelvo
