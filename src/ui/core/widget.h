// What draws a control (`Widget`) and what draws above the controls (`Overlay`). Main thread.
//
// Drawing calls get a cairo context whose transform maps logical pixels to the frame (scaled by `scale`) and whose
// clip is the part being repainted; a widget is also clipped to its control's rectangle. Whatever they draw must
// depend only on their inputs, not on the clip, so that repainting a part gives the same pixels as a full frame.
#pragma once

#include "ui/model/binding.h"
#include "ui/model/layout.h"
#include "ui/text/rect.h"

typedef struct _cairo cairo_t;

namespace kelvo {

class Widget {
public:
    virtual ~Widget() = default;
    virtual void draw(cairo_t* cr, const Control& control, float scale, const ControlDisplay& display) = 0;
    // True when the widget draws the dimmed look itself instead of the compositor's 40 % blend.
    virtual bool draws_dimmed() const { return false; }
};

class EditorState;

// A widget the application registers for a control whose content is live or depends on the session (scopes,
// meters, the preset display). Asked every frame whether its control must be repainted.
class EditorWidget : public Widget {
public:
    virtual bool update(EditorState&) { return false; }
};

class Overlay {
public:
    virtual ~Overlay() = default;
    virtual Rect rect() const = 0;
    virtual void draw(cairo_t*, float /*scale*/) {}
    // True when it hides everything beneath its rectangle.
    virtual bool opaque() const { return false; }
};

}  // namespace kelvo
