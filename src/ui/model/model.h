// The editor's copy of every parameter value, its gestures, event log, undo stack and request list. Main thread.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "patch/param_spec.h"
#include "ui/model/event_log.h"
#include "ui/model/undo_stack.h"

namespace kelvo {

using ControlId = std::uint16_t;

// Something a command binding asks the editor view to do.
struct Request {
    enum class Kind : std::uint8_t {
        OpenMenu = 0, OpenBrowser = 1, OpenPanel = 2, ShowTab = 3, StepPreset = 4,
        SavePreset = 5, SaveAs = 6, InitPreset = 7, RandomPreset = 8, MatchLevel = 9,
    };
    Kind kind = Kind::OpenMenu;
    std::uint8_t flag = 0;  // StepPreset: 1 next, 0 previous
    ControlId control = 0;
    std::uint32_t param = 0;
    float value = 0.0f;

    friend bool operator==(const Request&, const Request&) = default;
};

struct GestureSlot {
    static constexpr std::uint8_t IDLE = 3;
    float before = 0.0f;
    std::uint8_t state = IDLE;  // the EditOrigin that began the open gesture, or IDLE
};

class Edit;

class Model {
public:
    explicit Model(std::span<const ParamSpec> specs);

    std::size_t size() const noexcept { return values_.size(); }
    float get(std::uint32_t index) const;
    float get_normalized(std::uint32_t index) const;
    std::span<const float> values() const noexcept { return values_; }
    const ParamSpec& spec(std::uint32_t index) const;
    std::span<const ParamSpec> specs() const noexcept { return specs_; }

    Edit edit(EditOrigin origin);

    bool gesture_open(std::uint32_t index) const;
    bool any_gesture_open() const noexcept;
    const GestureSlot& gesture(std::uint32_t index) const;

    // Refuse (false) during any open gesture or with nothing to undo/redo.
    bool undo();
    bool redo();
    // Begin, set, end with origin Replay: logged, never recorded for undo.
    void replay(std::uint32_t index, float value);

    EventLog& log() noexcept { return log_; }
    const EventLog& log() const noexcept { return log_; }
    UndoStack& undo_stack() noexcept { return undo_; }
    const UndoStack& undo_stack() const noexcept { return undo_; }

    void push_request(const Request& r) { requests_.push_back(r); }
    std::vector<Request> take_requests() { return std::exchange(requests_, {}); }

    // Whole-state adoption from the host: open gestures keep their "before" in step with the new values.
    void refresh_open_gestures();

private:
    friend class Edit;

    std::span<const ParamSpec> specs_;
    std::vector<float> values_;
    std::vector<GestureSlot> gestures_;
    EventLog log_;
    UndoStack undo_;
    std::vector<Request> requests_;
};

// A handle that changes the model on behalf of one origin.
class Edit {
public:
    Edit(Model& model, EditOrigin origin) noexcept : model_(model), origin_(origin) {}

    void begin(std::uint32_t index);
    void set(std::uint32_t index, float value);
    void set_normalized(std::uint32_t index, float x);
    void end(std::uint32_t index);
    void reset(std::uint32_t index);

    // Everything `fn` changes becomes one undo step.
    template <class F>
    void group(F&& fn) {
        model_.undo_.begin_group();
        fn(*this);
        model_.undo_.end_group();
    }

    Model& model() noexcept { return model_; }
    EditOrigin origin() const noexcept { return origin_; }

private:
    Model& model_;
    EditOrigin origin_;
};

}  // namespace kelvo
