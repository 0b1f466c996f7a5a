// Engine block loop and master section: idle skip, arpeggiator timing, layer mix, effects, volume and
// limiter. Audio thread.
#include "engine/kelvo2_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "dsp/f4.h"
#include "engine/block_math.h"

namespace kelvo {

bool EngineCore::can_idle(int frames) const noexcept {
    // A probe must see every stage of every block.
    if (!idle_skip_ || changed_ || frames <= 0 || probe_ != nullptr) return false;
    if (arps_[0].running() || arps_[0].sounding()) return false;
    const bool layer2 = layer2_rendered();
    if (layer2 && (!layer2_on_ || layer2_fade_ != 1.0f || arps_[1].running() || arps_[1].sounding())) return false;
    const int longest = std::min(frames, CONTROL_BLOCK - control_phase_);
    for (int layer = 0; layer < (layer2 ? 2 : 1); ++layer) {
        const auto l = static_cast<std::size_t>(layer);
        if (!synth(layer).is_idle() || zero_length_[l] < longest * factors_[l]) return false;
        if (!(gain_[2 * l] == gain_target_[2 * l] && gain_[2 * l + 1] == gain_target_[2 * l + 1])) return false;
    }
    // Only full blocks move the stages, so a rest once found holds until the next one.
    if (rested_) return true;
    for (int layer = 0; layer < (layer2 ? 2 : 1); ++layer) {
        const auto l = static_cast<std::size_t>(layer);
        if (!stages_[l]->at_rest()) return false;
        if (std::bit_cast<std::uint32_t>(high_pass_[l].state[0]) != 0 || std::bit_cast<std::uint32_t>(high_pass_[l].state[1]) != 0) {
            return false;
        }
    }
    return fx_->at_rest() && limiter_->settled() && limiter_->kernel().at_rest();
}

bool EngineCore::voices_silent() const noexcept {
    for (int layer = 0; layer < (layer2_rendered() ? 2 : 1); ++layer) {
        const auto l = static_cast<std::size_t>(layer);
        if (!synth(layer).is_idle() || arps_[l].running() || arps_[l].sounding()) return false;
    }
    return true;
}

// Nothing sounds, nothing is fading and no setting moved since the last full block: every stage would
// turn zeros into zeros and keep its state, so only the clocks move, in the same control blocks and with
// the same arithmetic as the full loop, and the output and the meters show silence.
void EngineCore::process_idle(float* left, float* right, int frames) noexcept {
    ++idle_blocks_;
    rested_ = true;
    const double beats_per_sample = static_cast<double>(tempo_) / 60.0 / static_cast<double>(sample_rate_);
    const bool layer2 = layer2_rendered();
    const bool linked = layer2 && lfo2_link_;
    std::array<int, 128> counts;
    std::array<float, 128> phases;
    int position = 0;
    while (position < frames) {
        std::size_t batch = 0;
        const int batch_phase = control_phase_;
        while (position < frames && batch < counts.size()) {
            const int chunk = std::min(frames - position, CONTROL_BLOCK - control_phase_);
            control_phase_ = (control_phase_ + chunk) % CONTROL_BLOCK;
            counts[batch++] = chunk;
            if (chunk_count_ < static_cast<int>(chunk_log_.size())) chunk_log_[static_cast<std::size_t>(chunk_count_++)] = chunk;
            beat_clock_ += static_cast<double>(chunk) * beats_per_sample;
            position += chunk;
        }
        const std::span<const int> blocks(counts.data(), batch);
        const std::span<float> linked_phases(phases.data(), linked ? batch : 0);
        synth(0).advance_idle(blocks, static_cast<std::uint32_t>(factors_[0]), false, {}, linked_phases, batch_phase);
        if (layer2) synth(1).advance_idle(blocks, static_cast<std::uint32_t>(factors_[1]), linked, linked_phases, {}, batch_phase);
    }
    if (!layer2) {
        gain_[2] = gain_target_[2];
        gain_[3] = gain_target_[3];
        high_pass_[1] = {};
    }
    if (scope_source_ == ScopeSource::Layer1 || (layer2 && scope_source_ == ScopeSource::Layer2)) {
        // Only the slots still holding older sound need the zeros written; the rest hold zeros already.
        const auto n = static_cast<std::uint64_t>(frames);
        const std::uint64_t stale = std::min(n, SCOPE_SLOTS - scope_zeros_);
        for (std::uint64_t i = 0; i < stale; ++i) scope_[(scope_written_ + i) % SCOPE_RING] = 0.0f;
        scope_zeros_ = std::min(scope_zeros_ + n, SCOPE_SLOTS);
        scope_written_ += static_cast<std::uint64_t>(frames);
    }
    limiter_->kernel().skip_rest(static_cast<std::size_t>(frames));
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    (*meters_)[9].store(0, std::memory_order_relaxed);  // relaxed: engine-private
    (*meters_)[10].store(0, std::memory_order_relaxed);  // relaxed: engine-private
}

void EngineCore::process_block(float* left, float* right, int frames) noexcept {
    update_factors();
    chunk_count_ = 0;
    ArpSink& sink2 = arp_sinks_[1];
    if (!layer2_on_ && (arps_[1].running() || arps_[1].sounding())) arps_[1].stop(sink2);
    if (can_idle(frames)) {
        process_idle(left, right, frames);
        return;
    }
    rested_ = false;
    const double beats_per_sample = static_cast<double>(tempo_) / 60.0 / static_cast<double>(sample_rate_);

    int position = 0;
    while (position < frames) {
        // The control grid runs on its own clock: a chunk ends at the period's end, never at a host block's.
        int chunk = std::min(frames - position, CONTROL_BLOCK - control_phase_);
        const bool arp2_live = layer2_on_ && (arps_[1].running() || arps_[1].sounding());
        const bool arp1_live = arps_[0].running() || arps_[0].sounding();
        if (arp1_live || arp2_live) {
            const double act_at = beat_clock_ + 0.5 * beats_per_sample;
            std::optional<double> next;
            for (int layer = 0; layer < 2; ++layer) {
                if (layer == 1 && !arp2_live) continue;
                if (layer == 0 && !arp1_live) continue;
                Arp& arp = arps_[static_cast<std::size_t>(layer)];
                arp.advance(act_at, arp_sinks_[static_cast<std::size_t>(layer)]);
                const auto t = arp.next_event();
                if (t && (!next || *t < *next)) next = t;
            }
            if (next && beats_per_sample > 0.0) {
                const double samples = std::ceil((*next - act_at) / beats_per_sample);
                if (samples < static_cast<double>(chunk)) chunk = std::max(1, static_cast<int>(samples));
            }
        }
        if (chunk_count_ < static_cast<int>(chunk_log_.size())) chunk_log_[static_cast<std::size_t>(chunk_count_++)] = chunk;
        // Inside a period, with nothing new since the last chunk, the layers go on with that period's
        // control-rate values: splitting a period where the host's block ends then changes nothing.
        resume_ = control_phase_ != 0 && resumable_;

        float* out_left = left + position;
        float* out_right = right + position;
        for (int layer = 0; layer < 2; ++layer) {
            const auto l = static_cast<std::size_t>(layer);
            const float pan = std::clamp(layer_value(layer, ParamId::layer_pan), -1.0f, 1.0f);
            const float level = layer_value(layer, ParamId::layer_mute) >= 0.5f ? 0.0f : layer_value(layer, ParamId::layer_level);
            // The cosine and sine only when the pan or level moved.
            const std::uint64_t seen = std::uint64_t{std::bit_cast<std::uint32_t>(pan)} << 32 | std::bit_cast<std::uint32_t>(level);
            if (gain_inputs_[l] == seen) continue;
            gain_inputs_[l] = seen;
            const float angle = (pan + 1.0f) * std::numbers::pi_v<float> / 4.0f;
            gain_target_[2 * l] = std::cos(angle) * std::numbers::sqrt2_v<float> * level;
            gain_target_[2 * l + 1] = std::sin(angle) * std::numbers::sqrt2_v<float> * level;
        }
        // After a reset the levels jump like every other setting; a glide from the old level would
        // play a new sound's first attack at the previous sound's gain.
        if (!gains_settled_) {
            gain_ = gain_target_;
            gains_settled_ = true;
        }
        render_layer(0, chunk, out_left, out_right);
        high_pass(0, out_left, out_right, chunk);
        probe(EngineStage::LayerHighPass, 0, out_left, out_right, chunk);
        if (layer2_on_ || layer2_fade_ > 0.0f) {
            render_layer(1, chunk, scratch_left_.data(), scratch_right_.data());
            high_pass(1, scratch_left_.data(), scratch_right_.data(), chunk);
            probe(EngineStage::LayerHighPass, 1, scratch_left_.data(), scratch_right_.data(), chunk);
            const float step = layer2_on_ ? layer2_fade_step_ : -layer2_fade_step_;
            for (int i = 0; i < chunk; ++i) {
                layer2_fade_ = std::clamp(layer2_fade_ + step, 0.0f, 1.0f);
                out_left[i] += scratch_left_[static_cast<std::size_t>(i)] * layer2_fade_;
                out_right[i] += scratch_right_[static_cast<std::size_t>(i)] * layer2_fade_;
            }
            if (!layer2_on_ && layer2_fade_ == 0.0f) end_layer2();
        } else {
            gain_[2] = gain_target_[2];
            gain_[3] = gain_target_[3];
            high_pass_[1] = {};
        }

        // Handing the chain an unchanged snapshot again would only redo its coefficient maths.
        const FxParams fx_params = FxParams::from_params(synth(0).state().values, tempo_);
        if (!fx_params_sent_ || !(fx_params == last_fx_params_)) {
            fx_->set_params(fx_params);
            last_fx_params_ = fx_params;
            fx_params_sent_ = true;
        }
        fx_->process_block({out_left, static_cast<std::size_t>(chunk)}, {out_right, static_cast<std::size_t>(chunk)});
        probe(EngineStage::Effects, 0, out_left, out_right, chunk);

        const float volume = layer_value(0, ParamId::master_volume);
        scale_finite(out_left, chunk, volume);
        scale_finite(out_right, chunk, volume);
        probe(EngineStage::Volume, 0, out_left, out_right, chunk);
        limiter_->set_enabled(layer_value(0, ParamId::limiter_on) >= 0.5f);
        limiter_->process_block({out_left, static_cast<std::size_t>(chunk)}, {out_right, static_cast<std::size_t>(chunk)});
        probe(EngineStage::Limiter, 0, out_left, out_right, chunk);
        (*meters_)[9].store(std::bit_cast<std::uint32_t>(peak_of(out_left, chunk)), std::memory_order_relaxed);  // relaxed: engine-private
        (*meters_)[10].store(std::bit_cast<std::uint32_t>(peak_of(out_right, chunk)), std::memory_order_relaxed);  // relaxed: engine-private

        beat_clock_ += static_cast<double>(chunk) * beats_per_sample;
        position += chunk;
        control_phase_ = (control_phase_ + chunk) % CONTROL_BLOCK;
        resumable_ = true;
    }
    changed_ = false;
}

void EngineCore::end_layer2() noexcept {
    // Faded out: its voices end here, so switching it on later cannot bring back a held or releasing note.
    arps_[1].stop(arp_sinks_[1]);
    synths_[1]->reset();
    stages_[1]->reset();
    high_pass_[1] = {};
    zero_length_[1] = 0;
}

void EngineCore::set_scope_source(ScopeSource source) noexcept {
    if (source == scope_source_) return;
    scope_source_ = source;
    std::fill(scope_, scope_ + SCOPE_RING, 0.0f);
    scope_written_ = 0;
    scope_zeros_ = SCOPE_SLOTS;
}

void EngineCore::reset() noexcept {
    for (int layer = 0; layer < 2; ++layer) {
        const auto l = static_cast<std::size_t>(layer);
        synths_[l]->reset();
        stages_[l]->reset();
        arps_[l].reset();
        high_pass_[l] = {};
    }
    layer2_fade_ = layer2_on_ ? 1.0f : 0.0f;
    control_phase_ = 0;
    resumable_ = false;
    sustained_ = {};
    sustain_down_ = false;
    fx_->reset();
    fx_params_sent_ = false;  // the first settings after a reset must reach the chain to jump
    gains_settled_ = false;
    limiter_->reset();
    changed_ = true;
    for (auto& word : *meters_) word.store(0);  // seq_cst: reset runs while no reader expects data
}

}  // namespace kelvo
