// The preset browser panel. Main thread.
#include "app/browser/browser.h"

#include <algorithm>
#include <cmath>

#include "presets/preset_store.h"
#include "presets/text.h"
#include "ui/text/text.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/list.h"
#include "ui/widgets/prompt.h"

namespace kelvo {
namespace {

// Adapts a Point to the rectangle's coordinate test.
bool contains(Rect r, Point p) { return r.contains(p.x, p.y); }

float text_width(std::string_view text) { return Text().width(text, dialog::TEXT_SIZE); }

// Headings only label groups; every other row kind can be picked.
bool selectable(const PlaceRow& row) { return row.kind != PlaceRow::Kind::Heading; }

// The two kinds that stand for a user folder, and so the only rows a dragged preset can be dropped
// on.
bool user_place(const PlaceRow& row) { return row.kind == PlaceRow::Kind::Root || row.kind == PlaceRow::Kind::Folder; }

// The root and every non-folder row give no folder name.
std::optional<std::string> folder_of(const PlaceRow& row) {
    if (row.kind == PlaceRow::Kind::Folder) return row.target;
    return std::nullopt;
}

// Categories hold factory presets of that category, the root holds user presets without a folder,
// and a folder holds user presets with that folder name; every other row kind holds none.
bool in_place(const PresetEntry& e, const PlaceRow& row) {
    switch (row.kind) {
        case PlaceRow::Kind::Category: return e.source.kind == PresetSource::Kind::Factory && e.category == row.target;
        case PlaceRow::Kind::Root: return e.source.kind == PresetSource::Kind::User && !e.source.folder;
        case PlaceRow::Kind::Folder: return e.source.kind == PresetSource::Kind::User && e.source.folder == row.target;
        default: return false;
    }
}

}  // namespace

// The panel keeps 8 pixels of margin per side, is capped at 520 by 320, and is centred and floored
// to whole pixels; a 600 by 400 window at the origin gives a 520 by 320 panel at 40, 40, and a
// 400-wide window gives a 384-wide panel at x 8.
Rect browser_rect(Rect window) noexcept {
    const float w = std::min(520.0f, window.width - 16.0f);
    const float h = std::min(320.0f, window.height - 16.0f);
    return {std::floor(window.x + (window.width - w) / 2.0f), std::floor(window.y + (window.height - h) / 2.0f), w, h};
}

PresetBrowser::PresetBrowser(PresetSession& session, Rect window, std::uint64_t status_serial)
    : session_(session),
      window_(window),
      rect_(browser_rect(window)),
      search_(Rect{}, std::string(), "Search", nullptr),
      seen_status_(status_serial) {
    // The search field and footer need only rect_; the first rebuild fills places_ so a starting
    // row can be looked up in it.
    search_.set_rect(search_rect());
    layout_footer();
    rebuild();
    // Open on the current preset's place, else the first place that holds presets.
    const PresetSource src = session_.source();
    std::optional<std::size_t> start;
    if (src.kind == PresetSource::Kind::User) start = place_row_of(src.folder);
    // A factory preset is found by name in the full list and its category row is chosen; when
    // several match, the last one wins.
    if (src.kind == PresetSource::Kind::Factory && session_.name()) {
        for (const PresetEntry& e : session_.full_list()) {
            if (e.source.kind != PresetSource::Kind::Factory || e.name != *session_.name()) continue;
            for (std::size_t i = 0; i < places_.size(); ++i) {
                if (places_[i].kind == PlaceRow::Kind::Category && places_[i].target == e.category) start = i;
            }
        }
    }
    if (!start) {
        for (std::size_t i = 0; i < places_.size() && !start; ++i) {
            // NewFolder is skipped, so the fallback never lands on the create-folder row.
            if (selectable(places_[i]) && places_[i].kind != PlaceRow::Kind::NewFolder) start = i;
        }
    }
    selected_place_ = start.value_or(0);
    // Rebuilding again lists the entries of the chosen place, and following the current preset
    // then scrolls to it.
    rebuild();
    follow_current(true);
}

// Geometry

Rect PresetBrowser::close_rect() const noexcept { return {rect_.x + rect_.width - 30.0f, rect_.y + 6.0f, 24.0f, 22.0f}; }

Rect PresetBrowser::places_rect() const noexcept {
    // The place column takes 36% of the width, within 100 to 170 pixels, so a 520-wide panel gives
    // 170 and a 300-wide one 108; its height leaves out the top band, footer and status line.
    const float w = std::clamp(0.36f * rect_.width, 100.0f, 170.0f);
    return {rect_.x, rect_.y + TOP, w, rect_.height - TOP - FOOTER - STATUS};
}

Rect PresetBrowser::list_rect() const noexcept {
    const Rect p = places_rect();
    return {p.x + p.width, p.y, rect_.width - p.width, p.height};
}

Rect PresetBrowser::search_rect() const noexcept {
    const Rect l = list_rect();
    // The field runs from the list's left edge plus PAD to PAD short of the close button.
    return {l.x + PAD, rect_.y + 6.0f, close_rect().x - PAD - (l.x + PAD), 22.0f};
}

Rect PresetBrowser::status_rect() const noexcept {
    return {rect_.x + PAD, rect_.y + rect_.height - FOOTER - STATUS, rect_.width - 2.0f * PAD, STATUS};
}

std::size_t PresetBrowser::visible_entries() const noexcept {
    // Counts the whole rows that fit, rounding down, and never less than one, so scroll_entries_to
    // never works with a zero-row view.
    return static_cast<std::size_t>(std::max(list_rect().height / ROW_HEIGHT, 1.0f));
}

std::size_t PresetBrowser::visible_places() const noexcept {
    return static_cast<std::size_t>(std::max(places_rect().height / ROW_HEIGHT, 1.0f));
}

std::optional<Rect> PresetBrowser::place_rect(std::size_t row) const noexcept {
    // Rows scrolled above the view, below its last visible row or past the end have no rectangle.
    if (row < first_place_ || row >= places_.size() || row >= first_place_ + visible_places()) return std::nullopt;
    const Rect p = places_rect();
    return Rect{p.x, p.y + static_cast<float>(row - first_place_) * ROW_HEIGHT, p.width, ROW_HEIGHT};
}

std::optional<Rect> PresetBrowser::entry_rect(std::size_t row) const noexcept {
    if (row < first_entry_ || row >= entries_.size() || row >= first_entry_ + visible_entries()) return std::nullopt;
    const Rect l = list_rect();
    return Rect{l.x, l.y + static_cast<float>(row - first_entry_) * ROW_HEIGHT, l.width, ROW_HEIGHT};
}

std::optional<std::size_t> PresetBrowser::place_at(Point p) const noexcept {
    const Rect r = places_rect();
    if (!contains(r, p)) return std::nullopt;
    // The row is the offset from the column's top in whole row heights, added to the first row
    // shown.
    const std::size_t row = first_place_ + static_cast<std::size_t>((p.y - r.y) / ROW_HEIGHT);
    return row < places_.size() ? std::optional(row) : std::nullopt;
}

std::optional<std::size_t> PresetBrowser::entry_at(Point p) const noexcept {
    const Rect r = list_rect();
    if (!contains(r, p)) return std::nullopt;
    const std::size_t row = first_entry_ + static_cast<std::size_t>((p.y - r.y) / ROW_HEIGHT);
    return row < entries_.size() ? std::optional(row) : std::nullopt;
}

void PresetBrowser::layout_footer() {
    footer_.clear();
    std::vector<FooterButton> left = {{Command::Random, "Random", {}},
                                      {Command::Init, "Init", {}},
                                      {Command::Save, "Save", {}},
                                      {Command::SaveAs, "Save As\u2026", {}}};
    std::vector<FooterButton> right;
    // Export, Import and Share appear only when the session has an I/O object, and Share only when
    // that object can share.
    if (PresetIo* io = session_.io()) {
        right = {{Command::Export, "Export", {}}, {Command::Import, "Import", {}}};
        if (io->can_share()) right.push_back({Command::Share, "Share", {}});
    }
    // The buttons share the width in proportion to their texts, scaled down when they do not fit.
    constexpr float GAP = 6.0f, INSET = 16.0f, GROUP_GAP = 24.0f;
    float wanted = 0.0f;
    for (const auto* group : {&left, &right}) {
        for (const FooterButton& b : *group) wanted += text_width(b.label) + INSET;
    }
    const std::size_t count = left.size() + right.size();
    // Room is the width less padding on both sides, one gap per button, and the group gap when a
    // right group exists; when the labels want more, every width is scaled by room over wanted, so
    // with wanted 400 and room 300 a button wanting 100 becomes 75.
    const float room = rect_.width - 2.0f * PAD - GAP * static_cast<float>(count) - (right.empty() ? 0.0f : GROUP_GAP);
    const float scale = wanted > room ? room / wanted : 1.0f;
    const float y = rect_.y + rect_.height - FOOTER + 6.0f;
    float x = rect_.x + PAD;
    for (FooterButton& b : left) {
        const float w = std::floor((text_width(b.label) + INSET) * scale);
        b.rect = {x, y, w, 22.0f};
        x += w + GAP;
        footer_.push_back(b);
    }
    float rx = rect_.x + rect_.width - PAD;
    // The right group is placed from the right edge inward in reverse, so its last button sits
    // against the edge while footer_ still holds the group in reading order.
    for (auto it = right.rbegin(); it != right.rend(); ++it) {
        const float w = std::floor((text_width(it->label) + INSET) * scale);
        rx -= w;
        it->rect = {rx, y, w, 22.0f};
        rx -= GAP;
    }
    // footer_ holds the left buttons, then the right ones; a pressed footer button is remembered
    // by its index here.
    footer_.insert(footer_.end(), right.begin(), right.end());
}

// State

bool PresetBrowser::searching() const { return !trim(search_.text()).empty(); }

std::vector<std::string> PresetBrowser::entry_labels() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    // During a search, entries come from every place, so they show the search label instead of the
    // bare name.
    for (const PresetEntry& e : entries_) out.push_back(searching() ? e.search_label() : e.name);
    return out;
}

const std::optional<std::string>& PresetBrowser::place_problem() const noexcept {
    // A static empty value gives the reference something to refer to; while searching, the list is
    // not the place's own, so its problem is not shown.
    static const std::optional<std::string> none;
    if (selected_place_ >= places_.size() || searching()) return none;
    return places_[selected_place_].problem;
}

std::optional<std::string> PresetBrowser::selected_folder() const {
    if (selected_place_ >= places_.size()) return std::nullopt;
    return folder_of(places_[selected_place_]);
}

std::optional<std::size_t> PresetBrowser::place_row_of(const std::optional<std::string>& folder) const {
    for (std::size_t i = 0; i < places_.size(); ++i) {
        // No folder name means the root row; a name means the folder row with that target.
        if (folder ? places_[i].kind == PlaceRow::Kind::Folder && places_[i].target == *folder
                   : places_[i].kind == PlaceRow::Kind::Root) {
            return i;
        }
    }
    return std::nullopt;
}

void PresetBrowser::rebuild() {
    // The selected row is remembered by kind and target because the new place list may be ordered
    // or sized differently.
    const std::optional<PlaceRow> was =
        selected_place_ < places_.size() ? std::optional(places_[selected_place_]) : std::nullopt;
    places_ = session_.places();
    if (was) {
        // With no matching row the index stays 0, and a different kind at that index moves the
        // selection to the root row, or to 0 when there is no root row.
        selected_place_ = 0;
        for (std::size_t i = 0; i < places_.size(); ++i) {
            if (places_[i].kind == was->kind && places_[i].target == was->target) selected_place_ = i;
        }
        // A vanished folder leaves the root selected.
        if (places_[selected_place_].kind != was->kind) selected_place_ = place_row_of(std::nullopt).value_or(0);
    }
    std::vector<PresetEntry> all = session_.full_list();
    // A search filters the whole list and ignores the selected place.
    if (searching()) {
        entries_ = filter_entries(all, search_.text());
    } else {
        entries_.clear();
        if (selected_place_ < places_.size()) {
            // all is a fresh copy, so its entries can be moved out.
            for (PresetEntry& e : all) {
                if (in_place(e, places_[selected_place_])) entries_.push_back(std::move(e));
            }
        }
    }
    // The scroll offset and highlight are pulled back inside the new list; an empty list resets
    // the offset to 0.
    if (first_entry_ >= entries_.size()) first_entry_ = entries_.empty() ? 0 : entries_.size() - 1;
    if (highlight_ && *highlight_ >= entries_.size()) highlight_.reset();
    // Not scrolling here keeps the user's scroll position while the current-row marker is
    // refreshed.
    follow_current(false);
}

void PresetBrowser::scroll_entries_to(std::size_t row) noexcept {
    const std::size_t n = visible_entries();
    // Scrolls as little as needed: with 10 visible rows, first 0 and row 12, first becomes 3, so
    // rows 3 to 12 show.
    if (row < first_entry_) first_entry_ = row;
    else if (row >= first_entry_ + n) first_entry_ = row + 1 - n;
}

void PresetBrowser::follow_current(bool scroll) {
    const std::optional<std::string> name = session_.name();
    const PresetSource src = session_.source();
    current_row_.reset();
    // The current row must match both name and source, so presets with the same name in different
    // places are told apart; the last match wins.
    for (std::size_t i = 0; i < entries_.size() && name; ++i) {
        if (entries_[i].name == *name && entries_[i].source == src) current_row_ = i;
    }
    if (scroll && current_row_) {
        highlight_ = current_row_;
        scroll_entries_to(*current_row_);
    }
    // These copies let poll notice when the current preset changes behind the panel.
    seen_name_ = name;
    seen_source_ = src;
}

void PresetBrowser::set_search(std::string_view text) {
    search_.set_text(text);
    // Row indices change with the filter, so the scroll and highlight start over.
    first_entry_ = 0;
    highlight_.reset();
    rebuild();
}

Reply PresetBrowser::done(std::string status) {
    // Every finished operation comes through here, so the lists are read again from the session
    // and the current preset is scrolled into view.
    status_ = std::move(status);
    rebuild();
    follow_current(true);
    return Reply::repaint_panel();
}

// Operations

Reply PresetBrowser::select_place(EditorState&, std::size_t row) {
    if (row >= places_.size() || !selectable(places_[row])) return Reply::none();
    // The create-folder row acts as a button: it creates a folder at once, selects it and clears
    // the search; a failure only shows its message.
    if (places_[row].kind == PlaceRow::Kind::NewFolder) {
        auto made = session_.create_folder();
        if (!made) return done(made.error());
        rebuild();
        if (auto r = place_row_of(made.value())) selected_place_ = *r;
        set_search({});
        // The status is set after set_search, which rebuilds but leaves status_ alone.
        status_ = cat("Created ", curly_quoted(made.value()));
        return Reply::repaint_panel();
    }
    selected_place_ = row;
    // set_text is used rather than set_search, so the list is rebuilt only once below.
    search_.set_text({});
    first_entry_ = 0;
    highlight_.reset();
    rebuild();
    follow_current(true);
    // An empty list would otherwise pass for an empty folder.
    if (const auto& problem = place_problem()) status_ = *problem;
    return Reply::repaint_panel();
}

Reply PresetBrowser::activate(EditorState&, std::size_t row) {
    if (row >= entries_.size()) return Reply::none();
    highlight_ = row;
    // This is a copy, because rebuild replaces entries_ after the load.
    const PresetEntry entry = entries_[row];
    const Status s = session_.load_entry(entry);
    status_ = s ? std::string() : s.error();
    // A failed load's message is taken from the session, so it is not shown a second time.
    if (!s) (void)session_.take_flash();  // shown here, not again on the faceplate
    rebuild();
    follow_current(true);
    return Reply::repaint_panel();
}

Reply PresetBrowser::run(EditorState& state, Command command) {
    switch (command) {
        case Command::Random:
            // The random action is optional, but the engine is flushed either way.
            if (state.hooks().actions.random_preset) state.hooks().actions.random_preset(state);
            state.flush_engine();
            return done({});
        case Command::Init:
            session_.init_preset();
            return done({});
        case Command::Save: {
            auto saved = session_.save_preset_in_place();
            if (!saved) return done(saved.error());
            // A preset that can be saved in place reports it; any other outcome opens the Save As
            // dialog with the selected folder.
            if (saved.value() == SaveInPlace::Saved) return done(cat("Saved ", curly_quoted(session_.name().value_or(""))));
            return Reply::open(save_as_dialog(window_, session_, selected_folder()));
        }
        case Command::SaveAs:
            return Reply::open(save_as_dialog(window_, session_, selected_folder()));
        case Command::Export: {
            // The menu is anchored on the Export button; without one, nothing opens.
            for (const FooterButton& b : footer_) {
                if (b.command == Command::Export) return export_menu({b.rect.x, b.rect.y});
            }
            return Reply::none();
        }
        case Command::Import:
            // The import reports later through the editor status, which poll picks up.
            session_.start_import();
            return Reply::none();
        case Command::Share: {
            PresetIo* io = session_.io();
            if (!io) return Reply::none();
            // A preset without a name is shared under Init.
            const Status s = io->share(session_.name().value_or("Init"), session_.current_preset_text());
            return done(s ? std::string() : s.error());
        }
    }
    return Reply::none();
}

Reply PresetBrowser::export_menu(Point at) {
    // Menu actions hold only a weak reference, so a closed browser turns them into no-ops; with
    // wraps a session call whose optional text becomes the status.
    const std::weak_ptr<PresetBrowser> self = weak_from_this();
    const auto with = [self](auto fn) {
        return [self, fn]() {
            auto b = self.lock();
            if (!b) return Reply::none();
            return b->done(fn(*b).value_or(std::string()));
        };
    };
    std::vector<MenuItem> items = {
        {"This preset\u2026", with([](PresetBrowser& b) { return b.session_.export_current(); })},
        {"All user presets\u2026", with([](PresetBrowser& b) { return b.session_.export_all(); })},
    };
    // Opens upwards from the button, which sits at the bottom of the panel.
    const float height = List::ROW * static_cast<float>(items.size());
    return Reply::open(menu::at(Point{at.x, at.y - height}, window_, std::move(items)));
}

Reply PresetBrowser::rename_preset(const PresetPath& path) {
    const std::weak_ptr<PresetBrowser> self = weak_from_this();
    auto answer = [self, path](EditorState&, const std::string& text) -> std::optional<std::string> {
        auto b = self.lock();
        if (!b) return std::nullopt;
        std::string status = b->session_.rename_user_preset(path, text);
        b->done(status);
        // done runs either way, so the browser shows the store's message too.
        if (!status.starts_with("Renamed")) return status;  // the store's message; the prompt stays
        return std::nullopt;
    };
    return Reply::open(std::make_shared<Prompt>(window_, "Rename preset", path.name, "Rename", std::move(answer)));
}

Reply PresetBrowser::move_menu(const PresetPath& path, Point at) {
    const std::weak_ptr<PresetBrowser> self = weak_from_this();
    std::vector<MenuItem> items;
    const auto to = [self, path](std::optional<std::string> folder) {
        return [self, path, folder]() {
            auto b = self.lock();
            return b ? b->done(b->session_.move_user_preset(path, folder)) : Reply::none();
        };
    };
    // The third field is false for the place the preset already sits in: the root when it has no
    // folder, or its own folder.
    items.push_back({std::string(ROOT_LABEL), to(std::nullopt), path.folder.has_value()});
    for (const PlaceRow& row : places_) {
        if (row.kind == PlaceRow::Kind::Folder) items.push_back({row.target, to(row.target), path.folder != row.target});
    }
    return Reply::open(menu::at(at, window_, std::move(items)));
}

Reply PresetBrowser::delete_preset(const PresetPath& path) {
    const std::weak_ptr<PresetBrowser> self = weak_from_this();
    Confirm::Action action = [self, path](EditorState&) {
        auto b = self.lock();
        if (b) b->done(b->session_.delete_user_preset(path));
        return Reply::close();
    };
    return Reply::open(question(window_, cat("Delete ", curly_quoted(path.name), "?"), "Delete", std::move(action)));
}

Reply PresetBrowser::rename_folder(const std::string& folder) {
    const std::weak_ptr<PresetBrowser> self = weak_from_this();
    auto answer = [self, folder](EditorState&, const std::string& text) -> std::optional<std::string> {
        auto b = self.lock();
        if (!b) return std::nullopt;
        std::string status = b->session_.rename_folder(folder, text);
        // On failure, the prompt stays open showing the message.
        if (!status.starts_with("Renamed")) {
            b->done(status);
            return status;
        }
        // Rebuilding first puts the renamed folder in places_, so it can be selected by its
        // validated name before done rebuilds again.
        b->rebuild();
        if (auto r = b->place_row_of(valid_folder_name(text).value())) b->selected_place_ = *r;
        b->done(status);
        return std::nullopt;
    };
    return Reply::open(std::make_shared<Prompt>(window_, "Rename folder", folder, "Rename", std::move(answer)));
}

Reply PresetBrowser::delete_folder(const std::string& folder) {
    // A folder that cannot be listed is never offered for deletion as if it were empty.
    auto question_text = session_.delete_folder_prompt(folder);
    // When the prompt text cannot be built, the error becomes the status and no question opens.
    if (!question_text) return done(question_text.error());
    const std::weak_ptr<PresetBrowser> self = weak_from_this();
    Confirm::Action action = [self, folder](EditorState&) {
        auto b = self.lock();
        if (b) b->done(b->session_.delete_folder(folder));
        return Reply::close();
    };
    return Reply::open(question(window_, std::move(question_text.value()), "Delete", std::move(action)));
}

Reply PresetBrowser::place_menu(std::size_t row, Point at) {
    // Only folder rows have a menu; categories and the root give none.
    if (row >= places_.size() || places_[row].kind != PlaceRow::Kind::Folder) return Reply::none();
    const std::string folder = places_[row].target;
    const std::weak_ptr<PresetBrowser> self = weak_from_this();
    std::vector<MenuItem> items = {
        {"Rename", [self, folder]() { auto b = self.lock(); return b ? b->rename_folder(folder) : Reply::none(); }},
        {"Delete", [self, folder]() { auto b = self.lock(); return b ? b->delete_folder(folder) : Reply::none(); }},
    };
    return Reply::open(menu::at(at, window_, std::move(items)));
}

Reply PresetBrowser::entry_menu(std::size_t row, Point at) {
    // Factory presets have no menu, since rename, move and delete all act on user presets.
    if (row >= entries_.size() || entries_[row].source.kind != PresetSource::Kind::User) return Reply::none();
    const PresetPath path{entries_[row].name, entries_[row].source.folder};
    const std::weak_ptr<PresetBrowser> self = weak_from_this();
    std::vector<MenuItem> items = {
        {"Rename", [self, path]() { auto b = self.lock(); return b ? b->rename_preset(path) : Reply::none(); }},
        {"Move to\u2026", [self, path, at]() { auto b = self.lock(); return b ? b->move_menu(path, at) : Reply::none(); }},
        {"Delete", [self, path]() { auto b = self.lock(); return b ? b->delete_preset(path) : Reply::none(); }},
    };
    return Reply::open(menu::at(at, window_, std::move(items)));
}

// Input

CursorShape PresetBrowser::cursor(Point at) const {
    // While dragging, the grab cursor wins over everything under the pointer.
    if (ghost_) return CursorShape::Grabbing;
    if (contains(search_rect(), at)) return CursorShape::Text;
    if (place_at(at) || entry_at(at) || contains(close_rect(), at)) return CursorShape::Hand;
    for (const FooterButton& b : footer_) {
        if (contains(b.rect, at)) return CursorShape::Hand;
    }
    return CursorShape::Default;
}

Reply PresetBrowser::input(EditorState& state, const RawKind& event) {
    if (const auto* d = std::get_if<raw::ButtonDown>(&event)) {
        const Point at = d->at;
        if (d->button != 0) {
            // The secondary button opens the row's menu at once.
            if (auto place = place_at(at)) return place_menu(*place, at);
            if (auto entry = entry_at(at)) return entry_menu(*entry, at);
            return Reply::none();
        }
        // A new primary press forgets any earlier unreleased one.
        press_.reset();
        // A press in the search field places its caret; a drag from there selects.
        if (contains(search_rect(), at)) {
            return search_.input(state, event).empty() ? Reply::none() : Reply::repaint_panel();
        }
        // The close button wins over the columns, and footer buttons are tried only when nothing
        // else was hit.
        if (contains(close_rect(), at)) press_ = Press{Press::On::Close, 0, at};
        else if (auto place = place_at(at)) press_ = Press{Press::On::Place, *place, at};
        else if (auto entry = entry_at(at)) press_ = Press{Press::On::Entry, *entry, at};
        for (std::size_t i = 0; i < footer_.size() && !press_; ++i) {
            if (contains(footer_[i].rect, at)) press_ = Press{Press::On::Footer, i, at};
        }
        return Reply::repaint_panel();
    }
    if (const auto* m = std::get_if<raw::Move>(&event)) {
        // Moves go to the search field first, so a selection drag started there keeps working.
        if (!search_.input(state, event).empty()) return Reply::repaint_panel();
        // Only a press on a user preset can become a drag.
        if (!press_ || press_->on != Press::On::Entry) return Reply::none();
        const PresetEntry& e = entries_[press_->index];
        if (e.source.kind != PresetSource::Kind::User) return Reply::none();
        // The pointer must travel more than DRAG_THRESHOLD from the press before the drag starts;
        // after that, every move updates it.
        if (!ghost_ && std::hypot(m->at.x - press_->at.x, m->at.y - press_->at.y) <= DRAG_THRESHOLD) {
            return Reply::none();
        }
        ghost_ = m->at;
        drop_target_.reset();
        // Only root and folder rows are drop targets; a factory category under the pointer leaves
        // none.
        if (auto row = place_at(m->at); row && user_place(places_[*row])) drop_target_ = row;
        return Reply::repaint_panel();
    }
    if (const auto* u = std::get_if<raw::ButtonUp>(&event)) {
        (void)search_.input(state, event);  // ends a selection drag
        if (u->button != 0) return Reply::none();
        // The press is cleared here, whatever the release does.
        const std::optional<Press> press = std::exchange(press_, std::nullopt);
        if (!press) return Reply::none();
        if (ghost_) {
            ghost_.reset();
            const auto target = std::exchange(drop_target_, std::nullopt);
            // Dropping outside a target only ends the drag.
            if (!target || press->index >= entries_.size()) return Reply::repaint_panel();
            const PresetEntry e = entries_[press->index];
            const std::optional<std::string> to = folder_of(places_[*target]);
            // Dropping on the folder the preset is already in changes nothing.
            if (to == e.source.folder) return Reply::repaint_panel();
            return done(session_.move_user_preset(PresetPath{e.name, e.source.folder}, to));
        }
        // A click counts only when released over the same element it was pressed on.
        switch (press->on) {
            case Press::On::Close:
                return contains(close_rect(), u->at) ? Reply::close() : Reply::none();
            case Press::On::Place:
                return place_at(u->at) == press->index ? select_place(state, press->index) : Reply::none();
            case Press::On::Entry:
                return entry_at(u->at) == press->index ? activate(state, press->index) : Reply::none();
            case Press::On::Footer:
                return contains(footer_[press->index].rect, u->at) ? run(state, footer_[press->index].command)
                                                                    : Reply::repaint_panel();
        }
        return Reply::none();
    }
    if (const auto* w = std::get_if<raw::Wheel>(&event)) {
        // The wheel scrolls whichever column it is over by one row; positive dy moves up and stops
        // at 0, negative dy moves down until the last row shows, so with 20 rows and 8 shown the
        // first row stops at 12.
        const bool places = contains(places_rect(), w->at);
        std::size_t& first = places ? first_place_ : first_entry_;
        const std::size_t count = places ? places_.size() : entries_.size();
        const std::size_t shown = places ? visible_places() : visible_entries();
        if (w->dy > 0.0f && first > 0) --first;
        else if (w->dy < 0.0f && first + shown < count) ++first;
        return Reply::repaint_panel();
    }
    if (const auto* k = std::get_if<raw::KeyInput>(&event); k && k->pressed) {
        using N = Key::Named;
        // Up and Down walk the list, Enter loads the highlighted row; everything else edits the search.
        if (k->key.named == N::ArrowDown || k->key.named == N::ArrowUp) {
            if (entries_.empty()) return Reply::none();
            // The first arrow press only marks the highlight, starting at the current preset or
            // the top row, without moving.
            const std::size_t from = highlight_.value_or(current_row_.value_or(0));
            if (!highlight_) highlight_ = from;
            else if (k->key.named == N::ArrowDown) highlight_ = std::min(from + 1, entries_.size() - 1);
            else highlight_ = from > 0 ? from - 1 : 0;
            scroll_entries_to(*highlight_);
            return Reply::repaint_panel();
        }
        if (k->key.named == N::Enter) {
            if (highlight_) return activate(state, *highlight_);
            // With no highlight, Enter loads the top row.
            return entries_.empty() ? Reply::none() : activate(state, 0);
        }
        const std::string before = search_.text();
        if (search_.input(state, event).empty()) return Reply::none();
        // Caret moves and selections do not change the text, so they keep the scroll and
        // highlight.
        if (search_.text() != before) {
            first_entry_ = 0;
            highlight_.reset();
            rebuild();
        }
        return Reply::repaint_panel();
    }
    return Reply::none();
}

Reply PresetBrowser::poll(EditorState& state) {
    bool changed = false;
    if (state.hooks().status_serial != seen_status_) {
        // A finished import or export, or a save from a dialog, lands in the editor's status text.
        seen_status_ = state.hooks().status_serial;
        if (state.hooks().status) status_ = *state.hooks().status;
        rebuild();
        changed = true;
    }
    // A load or init elsewhere changes the name or source; the panel then rebuilds and scrolls to
    // the new current preset.
    if (session_.name() != seen_name_ || !(session_.source() == seen_source_)) {
        rebuild();
        follow_current(true);
        changed = true;
    }
    return changed ? Reply::repaint_panel() : Reply::none();
}

// The update hook only polls; the repaint reply is dropped.
void PresetBrowser::update(EditorState& state) { (void)poll(state); }

}  // namespace kelvo
