// Parameter model and edits. Main thread.
#include "ui/model/model.h"

#include <bit>

#include "base/check.h"

namespace kelvo {

// Values start at their defaults, with one gesture slot per parameter.
Model::Model(std::span<const ParamSpec> specs) : specs_(specs), values_(specs.size()), gestures_(specs.size()) {
    for (std::size_t i = 0; i < specs.size(); ++i) values_[i] = specs[i].default_value;
}

const ParamSpec& Model::spec(std::uint32_t index) const {
    KELVO_CHECK(index < specs_.size(), "parameter index out of range");
    return specs_[index];
}

float Model::get(std::uint32_t index) const {
    KELVO_CHECK(index < values_.size(), "parameter index out of range");
    return values_[index];
}

float Model::get_normalized(std::uint32_t index) const { return spec(index).normalize(get(index)); }

Edit Model::edit(EditOrigin origin) { return Edit(*this, origin); }

bool Model::gesture_open(std::uint32_t index) const { return gesture(index).state != GestureSlot::IDLE; }

const GestureSlot& Model::gesture(std::uint32_t index) const {
    KELVO_CHECK(index < gestures_.size(), "parameter index out of range");
    return gestures_[index];
}

bool Model::any_gesture_open() const noexcept {
    for (const GestureSlot& g : gestures_) {
        if (g.state != GestureSlot::IDLE) return true;
    }
    return false;
}

bool Model::undo() {
    // Refused while any gesture is open, so a replay never interleaves with a live drag.
    if (any_gesture_open()) return false;
    auto group = undo_.pop_undo();
    if (!group) return false;
    // Reverted newest first. If a parameter appears twice in the group, its earliest before value
    // is the one that remains.
    for (auto it = group->rbegin(); it != group->rend(); ++it) replay(it->index, it->before);
    undo_.push_redo(std::move(*group));
    return true;
}

bool Model::redo() {
    if (any_gesture_open()) return false;
    auto group = undo_.pop_redo();
    if (!group) return false;
    for (const Change& c : *group) replay(c.index, c.after);
    undo_.push_undo_untrimmed(std::move(*group));
    return true;
}

// Replay opens a gesture with the Replay origin. end records undo only for gestures a User opened,
// so undo and redo add no new entries.
void Model::replay(std::uint32_t index, float value) {
    Edit e(*this, EditOrigin::Replay);
    e.begin(index);
    e.set(index, value);
    e.end(index);
}

void Model::refresh_open_gestures() {
    for (std::size_t i = 0; i < gestures_.size(); ++i) {
        // Keeps each open gesture's before value in step with a value that changed underneath it.
        if (gestures_[i].state != GestureSlot::IDLE) gestures_[i].before = values_[i];
    }
}

void Edit::begin(std::uint32_t index) {
    model_.spec(index);  // checks the index
    GestureSlot& g = model_.gestures_[index];
    // A nested begin is a no-op, so the first before value and origin are kept.
    if (g.state != GestureSlot::IDLE) return;
    g.before = model_.values_[index];
    g.state = static_cast<std::uint8_t>(origin_);
    model_.log_.push({ParamEvent::Kind::Begin, origin_, index, 0.0f});
}

void Edit::set(std::uint32_t index, float value) {
    const float v = model_.spec(index).clamp(value);
    float& stored = model_.values_[index];
    // The clamped value is compared bit for bit. An unchanged value logs nothing, while 0.0 and
    // -0.0 count as different.
    if (std::bit_cast<std::uint32_t>(v) == std::bit_cast<std::uint32_t>(stored)) return;
    stored = v;
    model_.log_.push({ParamEvent::Kind::Set, origin_, index, v});
}

void Edit::set_normalized(std::uint32_t index, float x) { set(index, model_.spec(index).denormalize(x)); }

void Edit::end(std::uint32_t index) {
    model_.spec(index);  // checks the index
    GestureSlot& g = model_.gestures_[index];
    // An end with no open gesture does nothing.
    if (g.state == GestureSlot::IDLE) return;
    const auto began = static_cast<EditOrigin>(g.state);
    g.state = GestureSlot::IDLE;
    // The End event carries the ending edit's origin, but the undo decision uses the origin that
    // began the gesture.
    model_.log_.push({ParamEvent::Kind::End, origin_, index, 0.0f});
    const float now = model_.values_[index];
    // Only a user gesture that actually changed the value is recorded. A set made outside any
    // gesture never reaches the history.
    if (began == EditOrigin::User && std::bit_cast<std::uint32_t>(now) != std::bit_cast<std::uint32_t>(g.before)) {
        model_.undo_.record({index, g.before, now});
    }
}

void Edit::reset(std::uint32_t index) {
    // Wrapped in a gesture, so a user reset becomes a single undo entry.
    begin(index);
    set(index, model_.spec(index).default_value);
    end(index);
}

}  // namespace kelvo
