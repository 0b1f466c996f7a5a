// Arpeggiator grid, patterns and note timing.
#include "engine/arp.h"

#include <algorithm>
#include <cmath>

namespace kelvo {
namespace {

constexpr double GRID_EPSILON = 1e-9;

// NaN maps to `lo`; anything else is rounded half away from zero and then clamped, so 2.5 gives 3.
int round_clamped(float value, int lo, int hi) noexcept {
    if (std::isnan(value)) return lo;
    return std::clamp(static_cast<int>(std::round(value)), lo, hi);
}

}  // namespace

// Odd steps are pushed late by `swing_` of a step. With step 0.25, swing 0.2 and origin 0, step 3
// falls at (3 + 0.2) * 0.25 = 0.8 beats.
double Arp::step_time(std::int64_t k) const noexcept {
    const double s = (k & 1) ? static_cast<double>(swing_) : 0.0;
    return (static_cast<double>(k) + s) * static_cast<double>(step_) + origin_;
}

std::int64_t Arp::first_step_from(double beat) const noexcept {
    // Start one step short of the estimate; odd steps are late by at most half a step.
    const double q = (beat - origin_) / static_cast<double>(step_);
    // With `beat` 1.0, step 0.25, swing 0.2 and origin 0: q = 4, so k starts at 3. Step 3 is at
    // 0.8, which is before the beat, so the loop moves on to step 4 at 1.0. A non-finite q starts
    // the walk at 0.
    std::int64_t k = std::isfinite(q) ? std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(q)) - 1) : 0;
    while (step_time(k) < beat - GRID_EPSILON) ++k;
    return k;
}

// Fields 0 to 6 are on, hold, mode, octaves, step, gate and swing. Switches count as on from 0.5.
void Arp::set(int field, float value, double clock, ArpOutput& out) noexcept {
    switch (field) {
        case 0: {
            const bool on = value >= 0.5f;
            if (on_ && !on) {
                // Keys still held keep sounding as ordinary notes instead of falling silent.
                release_sounding(out);
                // The held count and the entries are taken before `stop` clears the count.
                const int held = count_;
                const std::array<Entry, MAX_KEYS> keys = keys_;
                stop(out);
                for (int i = 0; i < held; ++i) {
                    const Entry& e = keys[static_cast<std::size_t>(i)];
                    // Only keys still physically down restart. Keys latched by hold are dropped.
                    if (e.down) out.arp_start(e.channel, e.key, e.velocity);
                }
            }
            on_ = on;
            break;
        }
        case 1: {
            const bool hold = value >= 0.5f;
            const bool dropping = hold_ && !hold;
            hold_ = hold;
            // Turning hold off drops the latched keys that are no longer down, as `key_up` would
            // have done without hold.
            if (dropping) retain_down();
            break;
        }
        case 2: mode_ = static_cast<ArpMode>(round_clamped(value, 0, 4)); break;
        // Octaves run from 1 to 4.
        case 3: octaves_ = round_clamped(value, 0, 3) + 1; break;
        case 4: {
            const float step = ARP_STEP_BEATS[static_cast<std::size_t>(round_clamped(value, 0, 5))];
            if (step != step_) {
                step_ = step;
                // The next step is found again on the new grid, counted from the current clock.
                if (running_) next_step_ = first_step_from(clock);
            }
            break;
        }
        // Gate is 5 to 100 percent, stored as a fraction of a step; NaN gives 50 percent.
        case 5: gate_ = std::clamp(std::isnan(value) ? 50.0f : value, 5.0f, 100.0f) / 100.0f; break;
        // Swing is 0 to 50 percent, stored as 0 to 0.5 of a step; NaN gives none.
        case 6: swing_ = std::clamp(std::isnan(value) ? 0.0f : value, 0.0f, 50.0f) / 100.0f; break;
        default: break;
    }
}

// A linear search by channel and key; -1 when the key is absent.
int Arp::find(int channel, int key) const noexcept {
    for (int i = 0; i < count_; ++i) {
        if (keys_[static_cast<std::size_t>(i)].channel == channel && keys_[static_cast<std::size_t>(i)].key == key) return i;
    }
    return -1;
}

// `sorted_` holds indices into `keys_`, ordered by note number.
void Arp::rebuild_sorted() noexcept {
    // Insertion sort: stable (equal keys keep pressing order) and, unlike std::stable_sort, never allocates.
    for (int i = 0; i < count_; ++i) {
        const auto entry = static_cast<std::uint8_t>(i);
        int j = i;
        while (j > 0 && keys_[sorted_[static_cast<std::size_t>(j - 1)]].key > keys_[entry].key) {
            sorted_[static_cast<std::size_t>(j)] = sorted_[static_cast<std::size_t>(j - 1)];
            --j;
        }
        sorted_[static_cast<std::size_t>(j)] = entry;
    }
}

void Arp::key_down(int channel, int key, float velocity, bool transport_playing, double clock) noexcept {
    if (hold_) {
        bool any_down = false;
        for (int i = 0; i < count_; ++i) any_down = any_down || keys_[static_cast<std::size_t>(i)].down;
        // With hold on, the first press after every key was let go starts a new chord in place of
        // the latched one. The pattern also starts over.
        if (!any_down) {
            count_ = 0;
            counter_ = 0;
        }
    }
    const int at = find(channel, key);
    // A key already in the list is marked down again with its new velocity instead of being added
    // twice.
    if (at >= 0) {
        keys_[static_cast<std::size_t>(at)].down = 1;
        keys_[static_cast<std::size_t>(at)].velocity = velocity;
    } else if (count_ < MAX_KEYS) {
        keys_[static_cast<std::size_t>(count_++)] = {velocity, static_cast<std::uint8_t>(channel & 0x0F),
                                                     static_cast<std::uint8_t>(key & 0x7F), 1};
    }
    rebuild_sorted();
    // With the transport playing, the grid is counted from beat 0. Otherwise it is counted from
    // the press, so step 0 falls at `clock`.
    if (!running_ && count_ > 0) {
        running_ = true;
        origin_ = transport_playing ? 0.0 : clock;
        counter_ = 0;
        next_step_ = first_step_from(clock);
    }
}

bool Arp::key_up(int channel, int key) noexcept {
    const int at = find(channel, key);
    if (at < 0) return false;
    keys_[static_cast<std::size_t>(at)].down = 0;
    // With hold on, a released key stays in the pattern.
    if (!hold_) retain_down();
    return true;
}

void Arp::retain_down() noexcept {
    int kept = 0;
    // Compaction keeps pressing order, which Played mode relies on.
    for (int i = 0; i < count_; ++i) {
        if (keys_[static_cast<std::size_t>(i)].down) keys_[static_cast<std::size_t>(kept++)] = keys_[static_cast<std::size_t>(i)];
    }
    count_ = kept;
    rebuild_sorted();
    if (count_ == 0) running_ = false;  // a sounding note still ends at its release time
}

void Arp::release_sounding(ArpOutput& out) noexcept {
    if (!sounding_) return;
    sounding_ = false;
    out.arp_release(sounding_channel_, sounding_key_);
}

void Arp::stop(ArpOutput& out) noexcept {
    release_sounding(out);
    running_ = false;
    count_ = 0;
    counter_ = 0;
}

// Unlike `stop`, this sends no release for a sounding note.
void Arp::reset() noexcept {
    running_ = false;
    sounding_ = false;
    count_ = 0;
    counter_ = 0;
    last_pick_ = -1;
}

void Arp::realign(double clock, bool jumped, ArpOutput& out) noexcept {
    // After a jump the sounding note is released. Either way the grid goes back to beat 0.
    if (jumped) release_sounding(out);
    origin_ = 0.0;
    if (running_) next_step_ = first_step_from(clock);
}

void Arp::transport_stopped(ArpOutput& out) noexcept { release_sounding(out); }

bool Arp::drop_keys(int channel, int key) noexcept {
    int kept = 0;
    for (int i = 0; i < count_; ++i) {
        const Entry& e = keys_[static_cast<std::size_t>(i)];
        // A negative channel or key matches any.
        if ((channel < 0 || e.channel == channel) && (key < 0 || e.key == key)) continue;
        keys_[static_cast<std::size_t>(kept++)] = e;
    }
    if (kept != count_) {
        count_ = kept;
        rebuild_sorted();
        if (count_ == 0) running_ = false;
    }
    const bool match = sounding_ && (channel < 0 || sounding_channel_ == channel) && (key < 0 || sounding_key_ == key);
    // A matching sounding note is only forgotten, with no release sent. The return value tells the
    // caller.
    if (match) sounding_ = false;
    return match;
}

std::uint32_t Arp::draw() noexcept {
    // A 32-bit linear congruential step that wraps modulo 2^32.
    random_ = random_ * 1664525u + 1013904223u;
    return random_;
}

bool Arp::choose(int& entry, int& note) noexcept {
    const int keys = count_;
    if (keys == 0) return false;
    const int length = keys * octaves_;
    // UpDown does not repeat its ends. With 2 keys and 2 octaves, length is 4 and cycle is 6, so
    // positions 0 to 5 give indices 0, 1, 2, 3, 2, 1.
    const int cycle = (mode_ == ArpMode::UpDown && length > 1) ? 2 * length - 2 : length;
    for (int attempt = 0; attempt < cycle; ++attempt) {
        const int p = static_cast<int>(counter_ % static_cast<std::uint32_t>(cycle));
        ++counter_;
        int i = 0;
        switch (mode_) {
            case ArpMode::Up: i = p; break;
            case ArpMode::Down: i = length - 1 - p; break;
            case ArpMode::UpDown: i = p < length ? p : cycle - p; break;
            case ArpMode::Random: {
                const std::uint32_t r = draw();
                i = static_cast<int>(r % static_cast<std::uint32_t>(length));
                // Random never picks the same index twice in a row when there is a choice. The
                // second draw picks among the other length - 1 indices.
                if (length > 1 && i == last_pick_) {
                    const std::uint32_t r2 = draw();
                    i = (last_pick_ + 1 + static_cast<int>(r2 % static_cast<std::uint32_t>(length - 1))) % length;
                }
                last_pick_ = i;
                break;
            }
            case ArpMode::Played: i = p; break;
        }
        // `i % keys` picks the key, from `sorted_` or, in Played mode, in pressing order. `i /
        // keys` picks the octave.
        const int e = mode_ == ArpMode::Played ? i % keys : sorted_[static_cast<std::size_t>(i % keys)];
        const int candidate = keys_[static_cast<std::size_t>(e)].key + 12 * (i / keys);
        // A note above 127 is skipped and its position is used up. If every position in the cycle
        // is too high, nothing plays.
        if (candidate > 127) continue;
        entry = e;
        note = candidate;
        return true;
    }
    return false;
}

void Arp::advance(double now, ArpOutput& out) noexcept {
    for (;;) {
        const bool step_due = running_ && now >= step_time(next_step_);
        // Releases and steps are handled in time order. A release due no later than the pending
        // step goes first; otherwise the step's own `release_sounding` ends the note.
        if (sounding_ && release_at_ <= now && (!step_due || release_at_ <= step_time(next_step_))) {
            release_sounding(out);
            continue;
        }
        if (!step_due) return;
        // Jump to the latest step that has started; missed steps are not played late.
        std::int64_t k = std::max(next_step_, first_step_from(now) - 1);
        while (step_time(k + 1) <= now) ++k;
        while (step_time(k) > now) --k;
        next_step_ = k + 1;
        int entry = 0;
        int note = 0;
        if (choose(entry, note)) {
            release_sounding(out);
            const Entry& e = keys_[static_cast<std::size_t>(entry)];
            out.arp_start(e.channel, note, e.velocity);
            sounding_ = true;
            sounding_channel_ = e.channel;
            sounding_key_ = static_cast<std::uint8_t>(note);
            const double start = step_time(k);
            // The gate is a fraction of this step's swung length. With step 0.25, swing 0.2 and
            // gate 0.5, step 0 runs 0 to 0.3, so the note is released at 0.15.
            release_at_ = start + (step_time(k + 1) - start) * static_cast<double>(gate_);
        }
    }
}

// Returns the earlier of the next step and the pending release, or nothing when neither is
// pending.
std::optional<double> Arp::next_event() const noexcept {
    std::optional<double> t;
    if (running_) t = step_time(next_step_);
    if (sounding_ && (!t || release_at_ < *t)) t = release_at_;
    return t;
}

}  // namespace kelvo
