// Local 2x oversampling around an effect kernel, with warm-up, state hand-over and a 10 ms cross-fade
// between the base-rate and the 2x copy. Audio thread, except construction.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <numbers>

#include "dsp/fx_kernel.h"
#include "dsp/steep_resampler.h"

namespace kelvo {

// What the wrapper needs from its kernel beyond processing.
template <class K>
concept OversampledKernel = Kernel<K> && requires(K k, const K& other) {
    { k.enabled() } noexcept -> std::same_as<bool>;
    { k.mix() } noexcept -> std::same_as<float>;
    { k.settled() } noexcept -> std::same_as<bool>;
    { k.follow(other) } noexcept;
    { k.reset() } noexcept;
    { k.heal() } noexcept;
};

template <OversampledKernel K>
class Local2x {
public:
    // The even phase of the interpolator has 43 taps: that many samples fill it after a hand-over.
    static constexpr std::uint32_t WARM_UP = 43;
    static constexpr std::uint32_t SILENCE = 128;

    // main thread; `level` is the resamplers' instruction set
    explicit Local2x(float sample_rate, SimdLevel level = preferred_simd_level())
        : up_{SteepInterpolatorF32(level), SteepInterpolatorF32(level)},
          down_{SteepDecimatorF32(level), SteepDecimatorF32(level)},
          step_(1.0f / (0.01f * sample_rate)),
          base_(sample_rate),
          twice_(2.0f * sample_rate) {}

    // audio thread
    K& base() noexcept { return base_; }
    K& twice() noexcept { return twice_; }
    const K& base() const noexcept { return base_; }
    const K& twice() const noexcept { return twice_; }
    void set_requested(bool requested) noexcept { requested_ = requested; }

    // The base-rate copy runs until the fade has fully reached the 2x copy, and takes its state back
    // when the fade leaves it again; during warm-up the listener hears the base-rate copy only.
    Stereo process(float left, float right) noexcept {
        if (x_ == 0.0f && !active2x_ && !base_.enabled() && !(base_.mix() > 0.0f)) return {left, right};

        silence_ = left == 0.0f && right == 0.0f ? std::min(silence_ + 1, SILENCE) : 0;

        const float x_before = x_;
        bool handed_over = false;
        bool keep = false;  // requested and audible
        if (requested_) {
            const K& in_charge = x_ > 0.0f || active2x_ ? twice_ : base_;
            const bool active = in_charge.enabled() || in_charge.mix() > 0.0f;
            keep = active;
            if (active && !active2x_) {
                twice_.follow(base_);
                for (int c = 0; c < 2; ++c) {
                    up_[c].clear();
                    down_[c].clear();
                }
                active2x_ = true;
                warm_up_ = WARM_UP - 1;
                handed_over = true;
            } else if (warm_up_ != 0) {
                --warm_up_;
            } else {
                x_ = active ? std::min(x_ + step_, 1.0f) : std::max(x_ - step_, 0.0f);
            }
        } else if (warm_up_ != 0) {
            --warm_up_;
        } else {
            x_ = std::max(x_ - step_, 0.0f);
        }

        Stereo y1{left, right};
        if (x_ < 1.0f) {
            if (x_before >= 1.0f) base_.follow(twice_);
            y1 = base_.process(left, right);
        }

        Stereo y2{};
        if (active2x_) {
            const auto l = up_[0].process(left);
            const auto r = up_[1].process(right);
            const Stereo a = twice_.process(l.y0, r.y0);
            const Stereo b = twice_.process(l.y1, r.y1);
            y2 = {down_[0].process(a.left, b.left), down_[1].process(a.right, b.right)};
        }

        if (!keep && !handed_over && warm_up_ == 0 && x_ == 0.0f) {
            active2x_ = false;
            return y1;
        }
        const float w = x_ >= 1.0f ? 1.0f : 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * x_);
        return {y1.left + (y2.left - y1.left) * w, y1.right + (y2.right - y1.right) * w};
    }

    // Whole-block skipping is safe: no warm-up pending, the fade at rest, 128 zero inputs seen and
    // the running copy settled.
    bool can_skip() const noexcept {
        if (warm_up_ != 0 || silence_ < SILENCE) return false;
        if (x_ == 0.0f && !active2x_) return base_.settled();
        if (x_ == 1.0f && requested_ && active2x_) return twice_.settled();
        return false;
    }
    // Nothing runs: base-rate copy only, disabled and faded out.
    bool inactive() const noexcept { return x_ == 0.0f && !active2x_ && !base_.enabled() && base_.mix() == 0.0f; }
    // The copy that would process now, and how many of its samples one base-rate sample is.
    bool running_twice() const noexcept { return x_ == 1.0f && active2x_; }
    K& running() noexcept { return running_twice() ? twice_ : base_; }

    void reset() noexcept {
        base_.reset();
        twice_.reset();
        for (int c = 0; c < 2; ++c) {
            up_[c].clear();
            down_[c].clear();
        }
        x_ = 0.0f;
        active2x_ = false;
        warm_up_ = 0;
        silence_ = 0;
    }

    // Kernel and resampler histories back to silence; settings, mix and the fade position stay.
    void heal() noexcept {
        base_.heal();
        twice_.heal();
        for (int c = 0; c < 2; ++c) {
            up_[c].clear();
            down_[c].clear();
        }
    }

    float crossfade() const noexcept { return x_; }
    bool active2x() const noexcept { return active2x_; }

private:
    SteepInterpolatorF32 up_[2];
    SteepDecimatorF32 down_[2];
    float x_ = 0.0f;  // 0 base-rate copy only, 1 the 2x copy only
    float step_;      // 10 ms full traverse
    std::uint32_t warm_up_ = 0;
    std::uint32_t silence_ = 0;
    K base_;
    K twice_;
    bool requested_ = false;
    bool active2x_ = false;
};

}  // namespace kelvo
