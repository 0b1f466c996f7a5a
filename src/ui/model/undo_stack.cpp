// Undo groups. Main thread.
#include "ui/model/undo_stack.h"

namespace kelvo {

// Only the outermost call creates the open group; nested calls just raise the depth, so everything
// recorded until the matching outermost end lands in that one group.
void UndoStack::begin_group() {
    if (depth_++ == 0) open_.emplace();
}

// An end with no open group is ignored, and only the call that brings the depth back to zero
// closes the group, pushing it if anything was recorded.
void UndoStack::end_group() {
    if (depth_ == 0) return;
    if (--depth_ > 0) return;
    ChangeGroup group = std::move(*open_);
    open_.reset();
    if (!group.empty()) push(std::move(group));
}

// Any new group invalidates redo; with LIMIT 100, pushing a 101st group drops the oldest from the
// front.
void UndoStack::push(ChangeGroup group) {
    redo_.clear();
    undo_.push_back(std::move(group));
    while (undo_.size() > LIMIT) undo_.pop_front();
}

void UndoStack::record(const Change& change) {
    if (open_) {
        open_->push_back(change);
    } else {
        push(ChangeGroup{change});
    }
}

std::optional<ChangeGroup> UndoStack::pop_undo() {
    if (undo_.empty()) return std::nullopt;
    ChangeGroup g = std::move(undo_.back());
    undo_.pop_back();
    return g;
}

std::optional<ChangeGroup> UndoStack::pop_redo() {
    if (redo_.empty()) return std::nullopt;
    ChangeGroup g = std::move(redo_.back());
    redo_.pop_back();
    return g;
}

// The appended changes keep their order after the older group's, so the merged group replays in
// the original sequence.
bool UndoStack::merge_newest_two() {
    if (undo_.size() < 2) return false;
    ChangeGroup newest = std::move(undo_.back());
    undo_.pop_back();
    ChangeGroup& into = undo_.back();
    into.insert(into.end(), newest.begin(), newest.end());
    return true;
}

void UndoStack::clear() {
    undo_.clear();
    redo_.clear();
}

}  // namespace kelvo
