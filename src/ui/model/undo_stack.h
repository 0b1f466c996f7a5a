// Grouped undo and redo of user edits, at most 100 groups. Main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kelvo {

struct Change {
    std::uint32_t index = 0;
    float before = 0.0f;
    float after = 0.0f;

    friend bool operator==(const Change&, const Change&) = default;
};

using ChangeGroup = std::vector<Change>;

class UndoStack {
public:
    static constexpr std::size_t LIMIT = 100;

    // Nested calls share the outer group.
    void begin_group();
    // A non-empty group is pushed, an empty one dropped.
    void end_group();
    // Clears redo, appends, trims the oldest groups beyond the limit.
    void push(ChangeGroup group);
    // Into the open group if there is one, else as its own group.
    void record(const Change& change);

    std::optional<ChangeGroup> pop_undo();
    std::optional<ChangeGroup> pop_redo();
    void push_redo(ChangeGroup group) { redo_.push_back(std::move(group)); }
    // Redo puts its group back without clearing redo and without trimming.
    void push_undo_untrimmed(ChangeGroup group) { undo_.push_back(std::move(group)); }
    // Folds the newest group into the one before it, so one undo takes back both; false with fewer than two.
    bool merge_newest_two();
    void clear();

    const std::deque<ChangeGroup>& undo_groups() const noexcept { return undo_; }
    const std::vector<ChangeGroup>& redo_groups() const noexcept { return redo_; }
    bool group_open() const noexcept { return open_.has_value(); }

private:
    std::deque<ChangeGroup> undo_;  // oldest first
    std::vector<ChangeGroup> redo_; // most recently undone last
    std::optional<ChangeGroup> open_;
    int depth_ = 0;
};

}  // namespace kelvo
