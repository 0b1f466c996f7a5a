// Voice allocation and unison stacks. Audio thread.
#include "engine/voices.h"

#include <algorithm>
#include <cmath>

#include "dsp/random.h"

namespace kelvo {

// Maps the bipolar draw in [-1, 1] to [0, 1) via (b + 1) / 2.
float Voices::draw(std::uint64_t& state) noexcept {
    state = xorshift64(state);
    const float r = (xorshift64_bipolar(state) + 1.0f) * 0.5f;
    return r - std::floor(r);  // a state near +2^63 rounds to 1, which must wrap into [0, 1)
}

// Fills positions in [-1, 1]. Rnd draws them at random, Geo takes the signed square root of the
// linear spread, and otherwise the spread is linear. Example for n = 4: linear gives -1, -1/3,
// 1/3, 1, and Geo gives -1, -0.577, 0.577, 1. A non-random single voice sits at 0, and entries
// past n stay 0.
std::array<float, MAX_STACK> Voices::fill_stack_pos(int width, StackDistrib distrib) noexcept {
    std::array<float, MAX_STACK> pos = {};
    const int n = std::clamp(width, 1, MAX_STACK);
    for (int i = 0; i < n; ++i) {
        float x = 0.0f;
        if (distrib == StackDistrib::Rnd) {
            x = 2.0f * draw(position_state_) - 1.0f;
        } else if (n > 1) {
            const float lin = 2.0f * static_cast<float>(i) / static_cast<float>(n - 1) - 1.0f;
            x = distrib == StackDistrib::Geo ? std::copysign(std::sqrt(std::fabs(lin)), lin) : lin;
        }
        pos[static_cast<std::size_t>(i)] = x;
    }
    return pos;
}

// Writes all of the voice's state and appends its start event. For example, a draw of 0.6 with a
// Stack Phase of 0.5 gives a start phase of 0.3. A single-voice stack always starts at phase 0.
void Voices::start_voice(int v, int ch, int k, float vel, float pos, std::uint32_t id, const StackSettings& settings,
                         StartEvents& events) noexcept {
    const auto i = static_cast<std::size_t>(v);
    active[i] = 1;
    gate[i] = 1;
    key[i] = static_cast<std::uint8_t>(k);
    channel[i] = static_cast<std::uint8_t>(ch);
    velocity[i] = std::clamp(vel, 0.0f, 1.0f);
    detune[i] = settings.detune_cents * pos;
    stack_pos[i] = pos;
    pressure[i] = 0.0f;
    note_random[i] = draw(note_random_state_);
    // The increasing age lets stealing pick the oldest stack.
    age[i] = next_age_++;
    stack_id[i] = id;
    StartEvent& e = events.items[static_cast<std::size_t>(events.count++)];
    e.voice = static_cast<std::uint8_t>(v);
    if (settings.width >= 2) {
        e.random_phase = true;
        e.phase = draw(phase_state_) * std::clamp(settings.phase, 0.0f, 1.0f);
    } else {
        e.random_phase = false;
        e.phase = 0.0f;
    }
}

// Moves voices 0 to n-1 to another key and to fresh positions without restarting them. Gates,
// ages, stack ids and velocities stay, and no start events are produced.
void Voices::retune_stack(HeldKey held, const StackSettings& settings) noexcept {
    const int n = std::clamp(settings.width, 1, MAX_STACK);
    const auto pos = fill_stack_pos(n, settings.distrib);
    for (int v = 0; v < n; ++v) {
        const auto i = static_cast<std::size_t>(v);
        key[i] = held.key;
        channel[i] = held.channel;
        detune[i] = settings.detune_cents * pos[i];
        stack_pos[i] = pos[i];
    }
}

int Voices::find_held(int ch, int k) const noexcept {
    for (int i = 0; i < held_count_; ++i) {
        const HeldKey& h = held_[static_cast<std::size_t>(i)];
        if (h.key == k && h.channel == ch) return i;
    }
    return -1;
}

// Shifts later entries down, keeping press order: the oldest key is at index 0 and the newest is
// last.
void Voices::remove_held(int index) noexcept {
    for (int i = index; i + 1 < held_count_; ++i) held_[static_cast<std::size_t>(i)] = held_[static_cast<std::size_t>(i + 1)];
    --held_count_;
}

StartEvents Voices::note_on_stack(int ch, int k, const StackSettings& settings, float vel) noexcept {
    StartEvents events;
    const int n = std::clamp(settings.width, 1, MAX_STACK);
    k = std::clamp(k, 0, 127);
    // Example: a width of 4 gives a gain of 1 / sqrt(4) = 0.5.
    stack_gain_ = n > 1 ? 1.0f / std::sqrt(static_cast<float>(n)) : 1.0f;

    if (!settings.solo) {
        // Leaving Solo drops the held-key list.
        if (solo_) held_count_ = 0;
        solo_ = false;
        const auto pos = fill_stack_pos(n, settings.distrib);
        std::array<bool, VOICE_COUNT> taken = {};
        std::array<int, MAX_STACK> alloc = {};
        int found = 0;
        for (int v = 0; v < VOICE_COUNT && found < n; ++v) {
            if (!active[static_cast<std::size_t>(v)]) {
                taken[static_cast<std::size_t>(v)] = true;
                alloc[static_cast<std::size_t>(found++)] = v;
            }
        }
        // Steal whole stacks: released before held, then oldest. Voices of a victim stack beyond what is
        // needed keep releasing on their own.
        while (found < n) {
            // A released voice (gate 0) is preferred over a held one, and then the lower age wins.
            // Example: 4 voices are needed, 2 are free, and a 4-voice victim stack is chosen. Two
            // of its voices are taken and the other two only have their gates closed.
            int victim = -1;
            for (int v = 0; v < VOICE_COUNT; ++v) {
                const auto i = static_cast<std::size_t>(v);
                if (!active[i] || taken[i]) continue;
                if (victim < 0) {
                    victim = v;
                    continue;
                }
                const auto w = static_cast<std::size_t>(victim);
                if (gate[i] < gate[w] || (gate[i] == gate[w] && age[i] < age[w])) victim = v;
            }
            // With nothing left to steal, the stack starts with fewer voices than its Width.
            if (victim < 0) break;
            const std::uint32_t id = stack_id[static_cast<std::size_t>(victim)];
            for (int v = 0; v < VOICE_COUNT; ++v) {
                const auto i = static_cast<std::size_t>(v);
                if (!active[i] || taken[i] || stack_id[i] != id) continue;
                gate[i] = 0;
                if (found < n) {
                    taken[i] = true;
                    alloc[static_cast<std::size_t>(found++)] = v;
                }
            }
        }
        const std::uint32_t id = next_stack_id_++;
        for (int i = 0; i < found; ++i) {
            start_voice(alloc[static_cast<std::size_t>(i)], ch, k, vel, pos[static_cast<std::size_t>(i)], id, settings,
                        events);
        }
        return events;
    }

    // Entering Solo closes every gate. Solo stacks always use voices 0 to n-1.
    if (!solo_) {
        solo_ = true;
        gate.fill(0);
    }
    const HeldKey pressed{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(ch)};
    const int at = find_held(ch, k);
    // A re-pressed key moves to the end of the list. When the list is full, the oldest key is
    // dropped.
    if (at >= 0) remove_held(at);
    if (held_count_ == HELD_KEYS) remove_held(0);
    held_[static_cast<std::size_t>(held_count_++)] = pressed;

    // A legato change of Width would leave voices of the old stack sounding or new ones silent, so the
    // stack restarts instead.
    const bool sounding = active[0] && gate[0];
    if (sounding && settings.legato && n == solo_width_) {
        retune_stack(pressed, settings);
        // Legato keeps the envelopes running: only the velocity is updated and no events are made,
        // so Synth::note_on returns nullopt.
        for (int v = 0; v < n; ++v) velocity[static_cast<std::size_t>(v)] = std::clamp(vel, 0.0f, 1.0f);
    } else {
        const auto pos = fill_stack_pos(n, settings.distrib);
        const std::uint32_t id = next_stack_id_++;
        for (int v = 0; v < n; ++v) start_voice(v, ch, k, vel, pos[static_cast<std::size_t>(v)], id, settings, events);
    }
    // Voices beyond the new width, left from a wider stack, are released.
    for (int v = n; v < VOICE_COUNT; ++v) gate[static_cast<std::size_t>(v)] = 0;
    solo_width_ = n;
    return events;
}

StartEvents Voices::note_off_stack(int ch, int k, const StackSettings& settings) noexcept {
    StartEvents events;
    // The mode of the last note-on decides: the held keys belong to a Solo stack even if Voice changed since.
    const int at = solo_ ? find_held(ch, k) : -1;
    // In polyphonic mode, or for a key not held, every gated voice on that channel and key is
    // released.
    if (at < 0) {
        for (int v = 0; v < VOICE_COUNT; ++v) {
            const auto i = static_cast<std::size_t>(v);
            if (active[i] && gate[i] && channel[i] == ch && key[i] == k) gate[i] = 0;
        }
        return events;
    }
    const bool newest = at == held_count_ - 1;
    remove_held(at);
    // Releasing an older held key only removes it from the list; the sounding stack is unchanged.
    if (!newest) return events;
    const int n = std::clamp(settings.width, 1, MAX_STACK);
    if (held_count_ == 0) {
        for (int v = 0; v < solo_width_; ++v) gate[static_cast<std::size_t>(v)] = 0;
        return events;
    }
    const HeldKey back = held_[static_cast<std::size_t>(held_count_ - 1)];
    if (settings.legato && n == solo_width_) {
        retune_stack(back, settings);
        return events;
    }
    // The stack's velocity lives in voice 0; voices added by a wider Width have none yet.
    const float stack_velocity = velocity[0];
    const auto pos = fill_stack_pos(n, settings.distrib);
    const std::uint32_t id = next_stack_id_++;
    for (int v = 0; v < n; ++v) {
        start_voice(v, back.channel, back.key, stack_velocity, pos[static_cast<std::size_t>(v)], id, settings, events);
    }
    // Voices beyond the new width are released, and the gain is recomputed because Width may have
    // changed since the note-on.
    for (int v = n; v < solo_width_; ++v) gate[static_cast<std::size_t>(v)] = 0;
    solo_width_ = n;
    stack_gain_ = n > 1 ? 1.0f / std::sqrt(static_cast<float>(n)) : 1.0f;
    return events;
}

// A negative ch or k matches any value. For example, ch -1 with k 60 ends key 60 on every channel.
// The returned mask is in the bit layout Synth::choke takes, and matching held keys are dropped as
// well.
std::uint32_t Voices::end_matching(int ch, int k) noexcept {
    std::uint32_t mask = 0;
    for (int v = 0; v < VOICE_COUNT; ++v) {
        const auto i = static_cast<std::size_t>(v);
        if (!active[i] || (ch >= 0 && channel[i] != ch) || (k >= 0 && key[i] != k)) continue;
        gate[i] = 0;
        mask |= std::uint32_t{1} << v;
    }
    int kept = 0;
    for (int i = 0; i < held_count_; ++i) {
        const HeldKey h = held_[static_cast<std::size_t>(i)];
        if ((ch < 0 || h.channel == ch) && (k < 0 || h.key == k)) continue;
        held_[static_cast<std::size_t>(kept++)] = h;
    }
    held_count_ = kept;
    return mask;
}

void Voices::channel_pressure(int ch, float value) noexcept {
    const float p = std::clamp(value, 0.0f, 1.0f);
    for (int v = 0; v < VOICE_COUNT; ++v) {
        const auto i = static_cast<std::size_t>(v);
        // Only active voices on the channel take the pressure.
        if (active[i] && channel[i] == ch) pressure[i] = p;
    }
}

// The random states, the age counter and the stack ids keep running. Key and velocity are left in
// place, since inactive voices are never read for them.
void Voices::reset() noexcept {
    active.fill(0);
    gate.fill(0);
    pressure.fill(0.0f);
    held_count_ = 0;
    solo_ = false;
    stack_gain_ = 1.0f;
    solo_width_ = 1;
}

}  // namespace kelvo
