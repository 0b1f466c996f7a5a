// Modal panels over the faceplate and what they answer to input. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "ui/core/raw_event.h"
#include "ui/core/widget.h"
#include "ui/model/binding.h"
#include "ui/text/rect.h"

namespace kelvo {

class EditorState;
class Panel;

// What a panel answers: nothing, or a list of actions applied in order.
class Reply {
public:
    struct RepaintRect { Rect rect; };
    struct RepaintPanel {};
    struct Close {};
    struct Open { std::shared_ptr<Panel> panel; };
    struct Replace { std::shared_ptr<Panel> panel; };
    struct Run { std::function<void(EditorState&)> fn; };
    using Action = std::variant<RepaintRect, RepaintPanel, Close, Open, Replace, Run>;

    Reply() = default;
    static Reply none() { return {}; }
    static Reply repaint(Rect r) { return Reply(RepaintRect{r}); }
    static Reply repaint_panel() { return Reply(RepaintPanel{}); }
    static Reply close() { return Reply(Close{}); }
    static Reply open(std::shared_ptr<Panel> p) { return Reply(Open{std::move(p)}); }
    static Reply replace(std::shared_ptr<Panel> p) { return Reply(Replace{std::move(p)}); }
    static Reply run(std::function<void(EditorState&)> fn) { return Reply(Run{std::move(fn)}); }
    // Both replies apply, this one first.
    Reply and_then(Reply next) && {
        for (auto& a : next.actions_) actions_.push_back(std::move(a));
        return std::move(*this);
    }

    const std::vector<Action>& actions() const noexcept { return actions_; }
    bool empty() const noexcept { return actions_.empty(); }

private:
    explicit Reply(Action a) { actions_.push_back(std::move(a)); }
    std::vector<Action> actions_;
};

// A modal panel (dialog, list, table, browser), drawn as an overlay above the faceplate: `rect`, `draw` and
// `opaque` come from `Overlay`.
class Panel : public Overlay {
public:
    virtual CursorShape cursor(Point) const { return CursorShape::Default; }
    virtual Reply input(EditorState& state, const RawKind& event) = 0;
    virtual bool takes_text() const { return false; }
    virtual Reply poll(EditorState&) { return Reply::none(); }
    // After the model changed.
    virtual void update(EditorState&) {}
};

}  // namespace kelvo
