// Compile-time interfaces of the effect kernels that the bypass and 2x wrappers hold. Audio thread.
#pragma once

#include <concepts>

namespace kelvo {

struct Stereo {
    float left = 0.0f;
    float right = 0.0f;
};

// One stereo sample in, one out; what the bypass and 2x wrappers run per sample.
template <class K>
concept Kernel = requires(K k, float x) {
    { k.process(x, x) } noexcept -> std::same_as<Stereo>;
};

// A kernel that can drop all of its history (delay memory, envelopes, filter states).
template <class K>
concept ClearableKernel = Kernel<K> && requires(K k) {
    { k.clear() } noexcept;
};

}  // namespace kelvo
