// The shell's end of the bridge: drains editor events into the engine and the host, remembers shown pages
// and open gestures. Audio thread while active, main thread while inactive.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "bridge/bridge.h"
#include "clap/abi.h"
#include "patch/param_spec.h"

namespace kelvo {

class Link {
public:
    static constexpr std::size_t SHOWN_SLOTS = 8;

    // main thread; allocates the gesture bytes.
    explicit Link(EngineEnd end);

    // Applies queued editor events to `engine` (when given) and emits the matching CLAP output events at time 0.
    template <class E>
    void ui_to_host(std::span<const ParamSpec> specs, const clap_output_events* out, E* engine) noexcept;
    void ui_to_host(std::span<const ParamSpec> specs, const clap_output_events* out) noexcept {
        ui_to_host<NoEngine>(specs, out, nullptr);
    }

    template <class E>
    void replay_shown(E& engine) noexcept {
        for (std::size_t s = 0; s < SHOWN_SLOTS; ++s) {
            if (shown_[s].set) engine.shown(static_cast<std::uint16_t>(s), shown_[s].page);
        }
    }

    EngineEnd& end() noexcept { return end_; }
    bool gesture_open(std::uint32_t index) const noexcept { return gestures_[index] != 0; }

private:
    struct NoEngine {
        void set_param(std::uint32_t, float) noexcept {}
        void shown(std::uint16_t, std::uint16_t) noexcept {}
    };
    struct Shown {
        bool set = false;
        std::uint16_t page = 0;
    };

    void discard_to_marker() noexcept;
    void push_value(const ParamSpec& spec, const clap_output_events* out, float value) noexcept;
    void gesture(const ParamSpec& spec, const clap_output_events* out, std::uint32_t index, bool begin) noexcept;
    void end_open_gestures(std::span<const ParamSpec> specs, const clap_output_events* out) noexcept;
    void remember_shown(std::uint16_t slot, std::uint16_t page) noexcept;

    EngineEnd end_;
    std::array<Shown, SHOWN_SLOTS> shown_{};
    std::vector<std::uint8_t> gestures_;  // one per parameter: a gesture-begin went to the host
};

template <class E>
void Link::ui_to_host(std::span<const ParamSpec> specs, const clap_output_events* out, E* engine) noexcept {
    const std::uint32_t n = static_cast<std::uint32_t>(end_.params());
    // A loaded set: the host already owns these values, so only the engine hears them.
    const bool loaded = end_.take_loaded();
    if (loaded) {
        discard_to_marker();
        for (std::uint32_t i = 0; i < n; ++i) {
            const float v = end_.editor_value(i);
            end_.set_mirror(i, v);
            if (engine) engine->set_param(i, v);
        }
    }
    // Lost events: resend every value to both the engine and the host.
    const bool overflow = end_.take_overflow();
    if (overflow) {
        discard_to_marker();
        for (std::uint32_t i = 0; i < n; ++i) {
            const float v = end_.editor_value(i);
            end_.set_mirror(i, v);
            if (engine) engine->set_param(i, v);
            push_value(specs[i], out, v);
        }
    }
    EngineEvent ev;
    while (end_.try_pop(ev)) {
        if (ev.kind == EngineEvent::Marker) break;
        switch (ev.kind) {
            case EngineEvent::Value: {
                if (ev.index >= n) break;
                const float v = ev.value_f32();
                end_.set_mirror(ev.index, v);
                if (engine) engine->set_param(ev.index, v);
                push_value(specs[ev.index], out, v);
                break;
            }
            case EngineEvent::GestureBegin:
            case EngineEvent::GestureEnd:
                if (ev.index < n) gesture(specs[ev.index], out, ev.index, ev.kind == EngineEvent::GestureBegin);
                break;
            case EngineEvent::Shown: {
                const auto page = static_cast<std::uint16_t>(ev.index & 0xFFFF);
                remember_shown(ev.group_slot, page);
                if (engine) engine->shown(ev.group_slot, page);
                break;
            }
            default: break;
        }
    }
    // The host must never keep a gesture open across a resynchronisation.
    if (loaded || overflow) end_open_gestures(specs, out);
}

}  // namespace kelvo
