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
        Step st = step(left, right, nullptr, 0);
        if (st.two) st.y2 = {down_[0].process(st.a.left, st.b.left), down_[1].process(st.a.right, st.b.right)};
        return st.blend ? blended(st) : st.y1;
    }

    // process() over a block in place. The 2x copy's outputs are decimated a stretch at a time, both
    // channels in one loop, with the same bits as sample by sample.
    void process_block(float* left, float* right, std::size_t n) noexcept {
        if (!requested_ && !active2x_) {
            // Base rate for the whole block (only a request starts the 2x copy): nothing to decimate.
            for (std::size_t i = 0; i < n; ++i) {
                const Stereo y = process(left[i], right[i]);
                left[i] = y.left;
                right[i] = y.right;
            }
            return;
        }
        constexpr std::size_t CHUNK = 64;
        for (std::size_t start = 0; start < n; start += CHUNK) {
            const std::size_t m = std::min(CHUNK, n - start);
            float* l = left + start;
            float* r = right + start;
            Pending pending;
            Step steps[CHUNK];
            for (std::size_t i = 0; i < m; ++i) steps[i] = step(l[i], r[i], &pending, i);
            float narrow[2][CHUNK];
            for (std::size_t i = 0; i < m;) {
                if (!steps[i].two) {
                    ++i;
                    continue;
                }
                std::size_t end = i + 1;
                while (end < m && steps[end].two && !steps[end].cleared) ++end;
                if (steps[i].cleared) {
                    down_[0].clear();
                    down_[1].clear();
                }
                SteepDecimatorF32::process_block_pair(down_[0], pending.wide[0] + 2 * i, narrow[0] + i, down_[1],
                                                      pending.wide[1] + 2 * i, narrow[1] + i, static_cast<int>(end - i));
                for (std::size_t k = i; k < end; ++k) steps[k].y2 = {narrow[0][k], narrow[1][k]};
                i = end;
            }
            for (std::size_t i = 0; i < m; ++i) {
                const Stereo y = steps[i].blend ? blended(steps[i]) : steps[i].y1;
                l[i] = y.left;
                r[i] = y.right;
            }
        }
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
    struct Step {
        Stereo y1{}, y2{};
        Stereo a{}, b{};  // the 2x copy's two outputs, when it ran
        float w = 0.0f;   // weight of y2
        bool two = false;      // the 2x copy ran
        bool cleared = false;  // its decimators start from silence here
        bool blend = false;    // the output is the blend, not y1
    };
    // The 2x copy's outputs of a stretch, per channel in time order, waiting for the decimators.
    struct Pending {
        float wide[2][128];
    };

    // Everything of one sample but the decimation. With `pending`, the decimators' clear is left to the
    // caller (flagged) and the 2x outputs are stored at `at`.
    Step step(float left, float right, Pending* pending, std::size_t at) noexcept {
        Step st;
        st.y1 = {left, right};
        if (x_ == 0.0f && !active2x_ && !base_.enabled() && !(base_.mix() > 0.0f)) return st;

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
                    if (pending == nullptr) down_[c].clear();
                }
                st.cleared = true;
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

        if (x_ < 1.0f) {
            if (x_before >= 1.0f) base_.follow(twice_);
            st.y1 = base_.process(left, right);
        }

        if (active2x_) {
            const auto l = up_[0].process(left);
            const auto r = up_[1].process(right);
            st.a = twice_.process(l.y0, r.y0);
            st.b = twice_.process(l.y1, r.y1);
            st.two = true;
            if (pending != nullptr) {
                pending->wide[0][2 * at] = st.a.left;
                pending->wide[0][2 * at + 1] = st.b.left;
                pending->wide[1][2 * at] = st.a.right;
                pending->wide[1][2 * at + 1] = st.b.right;
            }
        }

        if (!keep && !handed_over && warm_up_ == 0 && x_ == 0.0f) {
            active2x_ = false;
            return st;
        }
        st.w = x_ >= 1.0f ? 1.0f : 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * x_);
        st.blend = true;
        return st;
    }

    static Stereo blended(const Step& st) noexcept {
        return {st.y1.left + (st.y2.left - st.y1.left) * st.w, st.y1.right + (st.y2.right - st.y1.right) * st.w};
    }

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
