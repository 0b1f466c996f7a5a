// Engine layer processing: oversampling factors, layer render, gain glide, scope tap and high-pass. Audio thread.
#include "engine/kelvo2_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "dsp/f4.h"
#include "engine/block_math.h"

namespace kelvo {

int EngineCore::layer_factor(int layer) const noexcept {
    if (std::round(layer_value(0, ParamId::quality)) != 0.0f) return 8;
    return std::round(layer_value(layer, ParamId::cross_mod_type)) == 2.0f ? 4 : 2;
}

void EngineCore::update_factors() noexcept {
    for (int layer = 0; layer < 2; ++layer) {
        const int f = layer_factor(layer);
        factors_[static_cast<std::size_t>(layer)] = f;
        stages_[static_cast<std::size_t>(layer)]->set_factor(static_cast<std::uint32_t>(f));
    }
}

void EngineCore::render_layer(int layer, int chunk, float* out_left, float* out_right) noexcept {
    const auto l = static_cast<std::size_t>(layer);
    const int factor = factors_[l];
    const int n = chunk * factor;
    float* left = over_left_[l].data();
    float* right = over_right_[l].data();
    Synth& s = synth(layer);
    // A layer with no active voice adds nothing, so buffers already cleared stay clear.
    const bool silent = s.is_silent();
    if (!silent || zero_length_[l] < n) {
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
    }
    s.render_control_block({left, static_cast<std::size_t>(n)}, {right, static_cast<std::size_t>(n)},
                           layer == 1 && lfo2_link_, synth(0).lfo2_phase(), static_cast<std::uint32_t>(factor),
                           control_phase_, resume_);
    probe(EngineStage::LayerRender, layer, left, right, n);
    zero_length_[l] = silent ? std::max(zero_length_[l], n) : 0;

    float& gl = gain_[2 * l];
    float& gr = gain_[2 * l + 1];
    const float tl = gain_target_[2 * l];
    const float tr = gain_target_[2 * l + 1];
    const bool settled = gl == tl && gr == tr;
    if (!(silent && settled)) {
        float peak_left, peak_right;
        if (settled && std::isfinite(tl) && std::isfinite(tr)) {
            // A settled glide lands on the target every sample (snapping a zero difference), so the
            // whole chunk takes the target's exact bits.
            gl = tl;
            gr = tr;
            peak_left = scale_and_peak(left, n, tl);
            peak_right = scale_and_peak(right, n, tr);
        } else {
            for (int i = 0; i < chunk; ++i) {
                gl += (tl - gl) * gain_coefficient_;
                gr += (tr - gr) * gain_coefficient_;
                if (std::fabs(tl - gl) < 1e-6f) gl = tl;
                if (std::fabs(tr - gr) < 1e-6f) gr = tr;
                for (int k = 0; k < factor; ++k) {
                    left[i * factor + k] *= gl;
                    right[i * factor + k] *= gr;
                }
            }
            peak_left = peak_of(left, n);
            peak_right = peak_of(right, n);
        }
        MeterWords& meters = *meters_;
        fetch_max(meters[2 * l], peak_left);
        fetch_max(meters[2 * l + 1], peak_right);
    }
    if (static_cast<int>(scope_source_) == layer + 1) {
        // The first oversampled sample of each base sample, in contiguous pieces of the ring.
        for (int i = 0; i < chunk;) {
            const auto at = static_cast<int>(scope_written_ % SCOPE_SLOTS);
            const int m = std::min(chunk - i, SCOPE_RING - at);
            float* to = scope_ + at;
            int j = 0;
            if (factor == 2) {
                const F4 half = splat4(0.5f);
                for (; j + 4 <= m; j += 4) {
                    const float* pl = left + 2 * (i + j);
                    const float* pr = right + 2 * (i + j);
                    const F4 even_l{_mm_shuffle_ps(loadu4(pl).v, loadu4(pl + 4).v, _MM_SHUFFLE(2, 0, 2, 0))};
                    const F4 even_r{_mm_shuffle_ps(loadu4(pr).v, loadu4(pr + 4).v, _MM_SHUFFLE(2, 0, 2, 0))};
                    storeu4(to + j, finite_or_zero(half * (even_l + even_r)));
                }
            }
            for (; j < m; ++j) to[j] = finite_or_zero(0.5f * (left[(i + j) * factor] + right[(i + j) * factor]));
            i += m;
            scope_written_ += static_cast<std::uint64_t>(m);
        }
        // Zeros at the end of this chunk's samples, newest first.
        std::uint64_t zeros = 0;
        const auto count = static_cast<std::uint64_t>(chunk);
        while (zeros < count && std::bit_cast<std::uint32_t>(scope_[(scope_written_ - 1 - zeros) % SCOPE_SLOTS]) == 0) ++zeros;
        scope_zeros_ = zeros == count ? std::min(scope_zeros_ + zeros, SCOPE_SLOTS) : zeros;
    }
    stages_[l]->decimate_block({left, static_cast<std::size_t>(n)}, {right, static_cast<std::size_t>(n)},
                               {out_left, static_cast<std::size_t>(chunk)}, {out_right, static_cast<std::size_t>(chunk)},
                               static_cast<std::uint32_t>(factor), silent);
    probe(EngineStage::LayerOutput, layer, out_left, out_right, chunk);
}

void EngineCore::high_pass(int layer, float* left, float* right, int n) noexcept {
    HighPass& hp = high_pass_[static_cast<std::size_t>(layer)];
    bool silent = std::bit_cast<std::uint32_t>(hp.state[0]) == 0 && std::bit_cast<std::uint32_t>(hp.state[1]) == 0;
    for (int i = 0; i < n && silent; ++i) silent = left[i] == 0.0f && right[i] == 0.0f;
    if (silent) return;
    const float f = std::min(std::max(layer_value(layer, ParamId::hpf_cutoff), 20.0f), 0.45f * sample_rate_);
    if (std::bit_cast<std::uint32_t>(f) != hp.cutoff_bits) {
        const float g = std::tan(std::numbers::pi_v<float> * f / sample_rate_);
        hp.a = std::clamp(g / (1.0f + g), 1e-5f, 0.999f);
        hp.cutoff_bits = std::bit_cast<std::uint32_t>(f);
    }
    const float a = hp.a;
    // Both channels in one loop: each recursion is a chain of dependent operations, so the two overlap.
    float sl = hp.state[0], sr = hp.state[1];
    for (int i = 0; i < n; ++i) {
        // A faint tail ends at the first silent input sample, wherever the chunks fall.
        if (left[i] == 0.0f && right[i] == 0.0f && std::fabs(sl) < 1e-7f && std::fabs(sr) < 1e-7f) {
            sl = sr = 0.0f;
            continue;
        }
        const float vl = (left[i] - sl) * a;
        const float vr = (right[i] - sr) * a;
        const float low_l = sl + vl;
        const float low_r = sr + vr;
        sl = low_l + vl;
        sr = low_r + vr;
        left[i] -= low_l;
        right[i] -= low_r;
    }
    // A non-finite state would never pass the silence test above and would mute the layer for good.
    hp.state[0] = finite_or_zero(sl);
    hp.state[1] = finite_or_zero(sr);
}

}  // namespace kelvo
