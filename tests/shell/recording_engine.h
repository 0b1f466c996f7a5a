// A test engine that records every call into fixed storage (no allocation) and renders a constant.
#pragma once

#include <xmmintrin.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "bridge/engine.h"

namespace kelvo::test {

// Meets the Engine interface with fixed arrays so that calls made while processing do not
// allocate; tests read the public fields directly.
class RecordingEngine {
public:
    // a holds the id, frame count or slot, b the value, channel count or page, and note is filled
    // only for 'n'.
    struct Call {
        char kind;  // n note, p param, t transport, r render, x reset, s shown
        std::uint32_t a = 0;
        float b = 0.0f;
        NoteEvent note{};
    };

    explicit RecordingEngine(float sample_rate) noexcept : rate(sample_rate) {}

    void note(NoteEvent n) noexcept { add({'n', 0, 0.0f, n}); }
    void set_param(std::uint32_t index, float value) noexcept {
        // The modulo keeps any id inside the 512 slots; ids of 512 and above land on lower slots.
        params[index % params.size()] = value;
        // Values are always stored but are logged only when a test opts in, which keeps traces
        // short.
        if (record_params) add({'p', index, value, {}});
    }
    void transport(const Transport& t) noexcept {
        last_transport = t;
        add({'t', 0, 0.0f, {}});
    }
    void process(std::span<float* const> channels, std::uint32_t frames) noexcept {
        // Captures the floating-point control state seen during rendering for the denormal test.
        mxcsr_in_process = _mm_getcsr();
        for (float* ch : channels) {
            for (std::uint32_t f = 0; f < frames; ++f) ch[f] = level;
        }
        // Frames go in a and channel count in b; trace prints only the frames, e.g. "r37".
        add({'r', frames, static_cast<float>(channels.size()), {}});
    }
    void reset() noexcept { add({'x', 0, 0.0f, {}}); }
    void shown(std::uint16_t slot, std::uint16_t page) noexcept { add({'s', slot, static_cast<float>(page), {}}); }
    // Reports that no scope data is available.
    bool scope(ScopeSink) noexcept { return false; }
    void meters(MeterSink) noexcept {}
    void values(ValueSink) noexcept {}

    // Compact call list, e.g. "t r37 n r91"; params and transport can be left out.
    std::string trace(bool with_transport = false) const {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            const Call& c = calls[i];
            if (c.kind == 't' && !with_transport) continue;
            if (!out.empty()) out += ' ';
            out += c.kind;
            // Kinds without a number, such as 'n' and 'x', print as the bare letter.
            if (c.kind == 'r' || c.kind == 's' || c.kind == 'p') out += std::to_string(c.a);
            if (c.kind == 's') {
                out += ':';
                out += std::to_string(static_cast<int>(c.b));
            }
        }
        return out;
    }
    void clear() noexcept { count = 0; }
    // Scans from the newest call backwards; when no call of that kind exists it returns a shared
    // sentinel whose kind is '-'.
    const Call& last(char kind) const {
        for (std::size_t i = count; i-- > 0;) {
            if (calls[i].kind == kind) return calls[i];
        }
        static const Call none{'-'};
        return none;
    }

    float rate;
    float level = 0.25f;
    bool record_params = false;
    Transport last_transport{};
    unsigned mxcsr_in_process = 0;
    // 512 slots leave room for all 395 parameters.
    std::array<float, 512> params{};
    // Calls past 4096 are silently discarded by add, so long tests must clear between checks.
    std::array<Call, 4096> calls{};
    std::size_t count = 0;

private:
    void add(const Call& c) noexcept {
        if (count < calls.size()) calls[count++] = c;
    }
};
// Fails the build if this class stops meeting the Engine interface.
static_assert(Engine<RecordingEngine>);

}  // namespace kelvo::test
