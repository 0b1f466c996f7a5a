// Fades a kernel in and out of a stereo path with a 10 ms smoother. Audio thread, except construction.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

#include "dsp/fx_kernel.h"
#include "dsp/smoothing.h"

namespace kelvo {

// A kernel whose output trails its input: it also hands out its input delayed by the same amount.
template <class K>
concept DelayingKernel = ClearableKernel<K> && requires(const K k) {
    { k.delayed() } noexcept -> std::same_as<Stereo>;
    { k.latency() } noexcept -> std::same_as<std::size_t>;
};

// A delaying kernel with a block form of its limited and its bypassed path.
template <class K>
concept DelayingBlockKernel = DelayingKernel<K> && requires(K k, float* x, std::size_t n, bool on) {
    { k.process_block(x, x, n, on) } noexcept;
};

// A kernel whose output never exceeds a level: fading it in must not exceed that level either.
template <class K>
concept CeilingKernel = requires {
    { K::ceiling() } noexcept -> std::same_as<float>;
};

template <ClearableKernel K>
class Bypassable {
public:
    // main thread; the kernel is built in place from `args` (it may allocate there)
    template <class... Args>
    explicit Bypassable(float sample_rate, Args&&... args)
        : kernel_(std::forward<Args>(args)...),
          coefficient_(one_pole_coefficient(0.01f, sample_rate)) {}

    // audio thread
    void set_enabled(bool enabled) noexcept { enabled_ = enabled; }

    // A settled wrapper runs the kernel alone; a fading one blends per sample; a fully off one
    // leaves the block untouched. The kernel starts from a cleared state each time it comes back.
    // A delaying kernel instead runs all the time and its delayed input is the bypassed path, so the
    // latency never changes with the switch and the blend never mixes two different delays.
    void process_block(std::span<float> left, std::span<float> right) noexcept {
        const std::size_t n = std::min(left.size(), right.size());
        const float target = enabled_ ? AMOUNT : 0.0f;
        if (!initialised_) {
            current_ = target;
            initialised_ = true;
        }
        if (enabled_ && current_ == AMOUNT) {
            if (!was_active_ && !DelayingKernel<K>) kernel_.clear();
            was_active_ = true;
            if constexpr (DelayingBlockKernel<K>) {
                kernel_.process_block(left.data(), right.data(), n, true);
                return;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const Stereo y = kernel_.process(left[i], right[i]);
                left[i] = y.left;
                right[i] = y.right;
            }
        } else if (current_ > 0.0f || enabled_) {
            for (std::size_t i = 0; i < n; ++i) {
                smooth_toward(current_, target, coefficient_);
                const bool active = enabled_ || current_ > 0.0f;
                if (active && !was_active_ && !DelayingKernel<K>) kernel_.clear();
                was_active_ = active;
                Stereo dry{left[i], right[i]};
                if constexpr (DelayingKernel<K>) {
                    const Stereo y = kernel_.process(left[i], right[i]);
                    dry = kernel_.delayed();
                    left[i] = dry.left + (y.left - dry.left) * current_;
                    right[i] = dry.right + (y.right - dry.right) * current_;
                    if constexpr (CeilingKernel<K>) {
                        // Switched on over an overloaded signal, the blend still carries the unlimited
                        // part: scale both channels together so the ceiling holds from the first sample.
                        const float most = std::max(std::abs(left[i]), std::abs(right[i]));
                        if (enabled_ && most > K::ceiling()) {
                            const float g = K::ceiling() / most;
                            left[i] *= g;
                            right[i] *= g;
                        }
                    }
                    continue;
                }
                if (current_ == 0.0f) continue;
                const Stereo y = kernel_.process(left[i], right[i]);
                if (current_ == 1.0f) {
                    left[i] = y.left;
                    right[i] = y.right;
                } else {
                    left[i] += (y.left - left[i]) * current_;
                    right[i] += (y.right - right[i]) * current_;
                }
            }
        } else {
            was_active_ = false;
            if constexpr (DelayingBlockKernel<K>) {
                kernel_.process_block(left.data(), right.data(), n, false);
            } else if constexpr (DelayingKernel<K>) {
                for (std::size_t i = 0; i < n; ++i) {
                    kernel_.process(left[i], right[i]);
                    const Stereo dry = kernel_.delayed();
                    left[i] = dry.left;
                    right[i] = dry.right;
                }
            }
        }
    }

    // Engine reset: kernel cleared, the next block takes its setting at once.
    void reset() noexcept {
        kernel_.clear();
        current_ = 0.0f;
        initialised_ = false;
        was_active_ = false;
    }

    K& kernel() noexcept { return kernel_; }
    float mix() const noexcept { return current_; }
    // The blend is at its setting: the next block runs the kernel alone or leaves it out.
    bool settled() const noexcept { return initialised_ && current_ == (enabled_ ? AMOUNT : 0.0f); }

private:
    static constexpr float AMOUNT = 1.0f;
    K kernel_;
    float current_ = 0.0f;
    float coefficient_;
    bool enabled_ = false;
    bool initialised_ = false;
    bool was_active_ = false;
};

}  // namespace kelvo
