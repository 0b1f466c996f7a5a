// The shell over a concrete engine: activation, the process frame with sample-accurate event batches,
// and the audio-thread parameter flush.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>

#include "bridge/engine.h"
#include "dsp/denormals.h"
#include "shell/host_events.h"
#include "shell/instance_base.h"
#include "shell/sound_info.h"

namespace kelvo {

template <Engine E>
class Instance final : public InstanceBase {
public:
    Instance(const clap_host* host, const clap_plugin_descriptor* desc, std::span<const ParamSpec> specs,
             EditorFactory editor_factory = nullptr)
        : InstanceBase(host, desc, specs, editor_factory) {}

    // main thread
    bool activate(double sample_rate, std::uint32_t, std::uint32_t) override {
        if (!main_) return false;
        if (!main_->link) return fail("activated twice");
        if (!(sample_rate > 0.0) || !(sample_rate < 1e7)) return fail("invalid sample rate");
        auto engine = std::make_unique<E>(static_cast<float>(sample_rate));
        const auto n = static_cast<std::uint32_t>(main_->link->end().params());
        for (std::uint32_t i = 0; i < n; ++i) engine->set_param(i, main_->link->end().seed(i));
        engine->reset();
        main_->link->replay_shown(*engine);
        const std::uint32_t latency = latency_of(*engine);
        sample_rate_ = sample_rate;
        // The allocations come before the link moves, so a failure cannot lose the link.
        std::vector<float> mod(n, 0.0f);
        std::vector<float> base(n, 0.0f);
        proc_.reset(new Processor{std::move(engine), std::move(*main_->link), std::move(mod), std::move(base),
                                  sample_rate, 120.0});
        main_->link.reset();
        update_tail(false);
        // Last, with the instance fully active: hosts restart it from inside latency.changed.
        report_latency(latency);
        return true;
    }

    void deactivate() override {
        if (!proc_) return;
        // From a host callback inside process or flush the engine is still in use; the call is refused.
        if (in_audio_call_.load(std::memory_order_relaxed)) {  // relaxed: a re-entry runs on the same thread
            fail("deactivated while processing");
            return;
        }
        main_->link.emplace(std::move(proc_->link));
        proc_.reset();
    }

    // audio thread
    // Host modulation ends with a reset: the engine goes back to the plain values.
    void reset() noexcept override {
        if (!proc_) return;
        const AudioCall call(in_audio_call_);
        if (!call.entered()) return;
        Processor& p = *proc_;
        for (std::uint32_t i = 0; i < p.mod.size(); ++i) {
            if (p.mod[i] == 0.0f) continue;
            p.mod[i] = 0.0f;
            p.engine->set_param(i, p.link.end().mirror(i));
        }
        p.engine->reset();
    }

    // Design: editor edits first (they reach the host at time 0), then the transport, then the block is
    // rendered in spans that end where the next group of same-time events starts, so every event takes
    // effect on exactly its sample. Telemetry sees the whole block once.
    clap_process_status process(const clap_process* p) noexcept override {
        const DenormalGuard denormals;
        if (!proc_ || !p) return CLAP_PROCESS_ERROR;
        const AudioCall call(in_audio_call_);
        if (!call.entered()) return CLAP_PROCESS_ERROR;
        E& engine = *proc_->engine;
        catch_up(engine, p->steady_time, p->frames_count);
        Modulated modulated{engine, *this};
        proc_->link.ui_to_host(specs_, p->out_events, &modulated);
        const Transport transport = read_transport(p->transport);
        proc_->tempo = transport.tempo_bpm;
        engine.transport(transport);

        if (p->audio_outputs_count == 0 || !p->audio_outputs) {
            apply_all(p->in_events);
            update_tail(true);
            return CLAP_PROCESS_CONTINUE;
        }
        clap_audio_buffer& out = p->audio_outputs[0];
        const clap_audio_buffer* in = (p->audio_inputs_count > 0 && p->audio_inputs) ? &p->audio_inputs[0] : nullptr;
        if (!f32(out) || (in && !f32(*in))) {
            fail("expected f32 audio");
            return CLAP_PROCESS_ERROR;
        }

        float* channels[2] = {};
        const std::uint32_t used = std::min<std::uint32_t>(out.channel_count, 2);
        const std::uint32_t frames = used > 0 ? p->frames_count : 0;
        for (std::uint32_t ch = 0; ch < out.channel_count; ++ch) {
            float* dst = out.data32[ch];
            if (ch < used) channels[ch] = dst;
            const float* src = (in && ch < in->channel_count && in->data32) ? in->data32[ch] : nullptr;
            if (src && src != dst) {
                std::copy(src, src + p->frames_count, dst);
            } else {
                std::fill(dst, dst + p->frames_count, 0.0f);  // channels past the second stay silent, never stale
            }
        }
        out.constant_mask = 0;

        const std::span<float* const> all(channels, used);
        std::uint32_t pos = 0;
        const std::uint32_t count = p->in_events ? p->in_events->size(p->in_events) : 0;
        for (std::uint32_t i = 0; i < count;) {
            const clap_event_header* first = p->in_events->get(p->in_events, i);
            if (!first) {
                ++i;
                continue;
            }
            const std::uint32_t time = first->time;
            render(engine, all, pos, std::min(time, frames));
            for (; i < count; ++i) {
                const clap_event_header* h = p->in_events->get(p->in_events, i);
                if (!h) continue;
                if (h->time != time) break;
                apply(engine, *h);
            }
        }
        render(engine, all, pos, frames);
        proc_->link.end().tap().write_block(engine, all, frames);
        update_tail(true);
        if (latency_of(engine) != latency()) latency_moved();
        return status_of(engine);
    }

    // The engine while active, null otherwise. Audio thread (or main thread between activate and start).
    E* engine() noexcept { return proc_ ? proc_->engine.get() : nullptr; }

protected:
    void flush_active(const clap_input_events* in, const clap_output_events* out) noexcept override {
        const AudioCall call(in_audio_call_);
        if (!call.entered()) return;
        const DenormalGuard denormals;
        Modulated modulated{*proc_->engine, *this};
        proc_->link.ui_to_host(specs_, out, &modulated);
        apply_all(in);
        update_tail(true);
    }
    bool is_active() const noexcept override { return proc_ != nullptr; }

private:
    struct Processor {
        std::unique_ptr<E> engine;
        Link link;
        std::vector<float> mod;   // host modulation per parameter, in plain units; 0 when none
        std::vector<float> base;  // scratch for the tail: the plain values in table order
        double sample_rate;
        double tempo;
        std::int64_t next_steady = -1;  // the steady time the next block starts at when the host skips none
        // The tail follows the plain values and the tempo; it is worked out again only when one moved.
        bool tail_stale = true;
        double tail_tempo = 0.0;
    };

    // The engine as the link's drain sees it: editor values arrive with the host's modulation on top.
    struct Modulated {
        E& engine;
        Instance& self;
        void set_param(std::uint32_t index, float value) noexcept {
            self.proc_->tail_stale = true;
            engine.set_param(index, self.modulated(index, value));
        }
        void shown(std::uint16_t slot, std::uint16_t page) noexcept { engine.shown(slot, page); }
    };

    // The value the engine hears: the plain value plus modulation, kept inside the range.
    float modulated(std::uint32_t index, float value) const noexcept {
        const float m = proc_->mod[index];
        return m == 0.0f ? value : specs_[index].clamp(value + m);
    }

    // Reads the plain values from the mirror; notifies the host from the audio thread only.
    void update_tail(bool notify) noexcept {
        Processor& p = *proc_;
        if (!p.tail_stale && p.tail_tempo == p.tempo) return;
        p.tail_stale = false;
        p.tail_tempo = p.tempo;
        for (std::uint32_t i = 0; i < p.base.size(); ++i) p.base[i] = p.link.end().mirror(i);
        const double seconds = tail_seconds(specs_, p.base, p.tempo);
        const auto samples = static_cast<std::uint32_t>(std::min(seconds * p.sample_rate, 4294967294.0));
        const std::uint32_t old = shared_->tail_samples.exchange(samples, std::memory_order_relaxed);
        if (notify && old != samples) tail_changed();
    }

    // Resting: silent until the next event, so the host may stop calling (a new event or a request wakes it).
    // Only tails left: the host may follow the tail length.
    static clap_process_status status_of(const E& engine) noexcept {
        if constexpr (requires { engine.resting(); engine.voices_silent(); }) {
            if (engine.resting()) return CLAP_PROCESS_SLEEP;
            if (engine.voices_silent()) return CLAP_PROCESS_TAIL;
        }
        return CLAP_PROCESS_CONTINUE;
    }

    // A host that let a resting engine sleep skipped blocks; their clocks (free LFOs, the control grid) move
    // on as if the blocks had been processed, so the output does not depend on whether the host slept.
    // At most ten seconds are made up in one call, which keeps the catch-up cheap.
    void catch_up(E& engine, std::int64_t steady_time, std::uint32_t frames) noexcept {
        Processor& p = *proc_;
        if constexpr (requires(std::uint64_t n) { engine.skip(n); engine.resting(); }) {
            if (steady_time >= 0 && p.next_steady >= 0 && steady_time > p.next_steady && engine.resting()) {
                const auto most = static_cast<std::uint64_t>(10.0 * p.sample_rate);
                engine.skip(std::min(static_cast<std::uint64_t>(steady_time - p.next_steady), most));
            }
        }
        p.next_steady = steady_time >= 0 ? steady_time + static_cast<std::int64_t>(frames) : -1;
    }

    // Engines without a delay of their own report none.
    static std::uint32_t latency_of(const E& engine) noexcept {
        if constexpr (requires { { engine.latency() } -> std::convertible_to<std::uint32_t>; }) {
            return engine.latency();
        } else {
            return 0;
        }
    }

    static bool f32(const clap_audio_buffer& b) noexcept { return b.channel_count == 0 || b.data32 != nullptr; }

    // Renders [pos, to) and moves pos; an empty or backwards span renders nothing.
    static void render(E& engine, std::span<float* const> channels, std::uint32_t& pos, std::uint32_t to) noexcept {
        if (to <= pos) return;
        float* slice[2] = {};
        for (std::size_t ch = 0; ch < channels.size(); ++ch) slice[ch] = channels[ch] + pos;
        engine.process(std::span<float* const>(slice, channels.size()), to - pos);
        pos = to;
    }

    void apply(E& engine, const clap_event_header& h) noexcept {
        const NoteEvent note = note_event(h);
        if (!note.is_none()) {
            engine.note(note);
            return;
        }
        if (const auto pv = param_value(h, shared_->param_ids, specs_)) {
            proc_->tail_stale = true;
            engine.set_param(pv->index, modulated(pv->index, pv->value));
            proc_->link.end().publish_host(pv->index, pv->value);
            if (moves_texts(pv->index)) texts_moved();
            return;
        }
        // Modulation moves only the sound: the plain value, and so the host's and the saved one, stay.
        if (const auto pm = param_mod(h, shared_->param_ids, specs_)) {
            proc_->mod[pm->index] = pm->amount;
            engine.set_param(pm->index, modulated(pm->index, proc_->link.end().mirror(pm->index)));
        }
    }

    void apply_all(const clap_input_events* in) noexcept {
        const std::uint32_t count = in ? in->size(in) : 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (const clap_event_header* h = in->get(in, i)) apply(*proc_->engine, *h);
        }
    }

    std::unique_ptr<Processor> proc_;
};

}  // namespace kelvo
