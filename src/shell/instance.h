// The shell over a concrete engine: activation, the process frame with sample-accurate event batches,
// and the audio-thread parameter flush.
#pragma once

#include <algorithm>
#include <memory>

#include "bridge/engine.h"
#include "dsp/denormals.h"
#include "shell/host_events.h"
#include "shell/instance_base.h"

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
        // The allocation comes before the link moves, so a failure cannot lose the link.
        proc_.reset(new Processor{std::move(engine), std::move(*main_->link)});
        main_->link.reset();
        return true;
    }

    void deactivate() override {
        if (!proc_) return;
        main_->link.emplace(std::move(proc_->link));
        proc_.reset();
    }

    // audio thread
    void reset() noexcept override {
        if (proc_) proc_->engine->reset();
    }

    // Design: editor edits first (they reach the host at time 0), then the transport, then the block is
    // rendered in spans that end where the next group of same-time events starts, so every event takes
    // effect on exactly its sample. Telemetry sees the whole block once.
    clap_process_status process(const clap_process* p) noexcept override {
        const DenormalGuard denormals;
        if (!proc_ || !p) return CLAP_PROCESS_ERROR;
        E& engine = *proc_->engine;
        proc_->link.ui_to_host(specs_, p->out_events, &engine);
        engine.transport(read_transport(p->transport));

        if (p->audio_outputs_count == 0 || !p->audio_outputs) {
            apply_all(p->in_events);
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
        return CLAP_PROCESS_CONTINUE;
    }

    // The engine while active, null otherwise. Audio thread (or main thread between activate and start).
    E* engine() noexcept { return proc_ ? proc_->engine.get() : nullptr; }

protected:
    void flush_active(const clap_input_events* in, const clap_output_events* out) noexcept override {
        const DenormalGuard denormals;
        proc_->link.ui_to_host(specs_, out, proc_->engine.get());
        apply_all(in);
    }
    bool is_active() const noexcept override { return proc_ != nullptr; }

private:
    struct Processor {
        std::unique_ptr<E> engine;
        Link link;
    };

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
            engine.set_param(pv->index, pv->value);
            proc_->link.end().publish_host(pv->index, pv->value);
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
