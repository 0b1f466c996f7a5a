#include "voice/adsr_core.h"

#include <algorithm>
#include <cmath>

namespace kelvo {
namespace {

constexpr float EXP_FLOOR = 1e-4f;  // exponential segments end when this close to their target

// Spreads the release over T seconds from whatever level it starts at. The first step is taken now.
void start_linear_release(AdsrCore& e) noexcept {
    // Flooring the step count at one keeps a zero release time from dividing 0 by 0; a release
    // shorter than one step ends on this call either way.
    e.release_decrement = e.level / std::max(e.release_s * e.rate, 1.0f);
    e.level -= e.release_decrement;
    if (e.level <= 0.0f) {
        e.level = 0.0f;
        e.stage = AdsrStage::Idle;
    } else {
        e.stage = AdsrStage::Release;
    }
}

void start_exponential_release(AdsrCore& e) noexcept {
    e.release_coefficient = std::clamp(1.0f - std::exp(-5.0f / std::max(e.release_s * e.rate, 1.0f)), 0.0f, 1.0f);
    if (e.level <= EXP_FLOOR) {
        e.level = 0.0f;
        e.stage = AdsrStage::Idle;
    } else {
        e.stage = AdsrStage::Release;
    }
}

}  // namespace

void AdsrCore::tick_linear(bool gate) noexcept {
    switch (stage) {
    case AdsrStage::Idle:
        return;
    case AdsrStage::Attack:
        if (!gate) return start_linear_release(*this);
        level += attack_increment;
        if (level >= 1.0f) {
            level = 1.0f;
            stage = AdsrStage::Decay;
        }
        return;
    case AdsrStage::Decay:
        if (!gate) return start_linear_release(*this);
        level -= decay_decrement;
        if (sustain >= level) {
            level = sustain;
            stage = AdsrStage::Sustain;
        }
        return;
    case AdsrStage::Sustain:
        level = sustain;
        if (!gate) start_linear_release(*this);
        return;
    case AdsrStage::Release:
        level -= release_decrement;
        if (level <= 0.0f) {
            level = 0.0f;
            stage = AdsrStage::Idle;
        }
        return;
    }
}

void AdsrCore::tick_exponential(bool gate) noexcept {
    switch (stage) {
    case AdsrStage::Idle:
        return;
    case AdsrStage::Attack:
        if (!gate) return start_exponential_release(*this);
        level += (1.2f - level) * attack_coefficient;
        if (level >= 1.0f) {
            level = 1.0f;
            stage = AdsrStage::Decay;
        }
        return;
    case AdsrStage::Decay:
        if (!gate) return start_exponential_release(*this);
        level += (sustain - level) * decay_coefficient;
        if (level <= sustain + EXP_FLOOR) {
            level = sustain;
            stage = AdsrStage::Sustain;
        }
        return;
    case AdsrStage::Sustain:
        level = sustain;
        if (!gate) start_exponential_release(*this);
        return;
    case AdsrStage::Release:
        level += (0.0f - level) * release_coefficient;
        if (level <= EXP_FLOOR) {
            level = 0.0f;
            stage = AdsrStage::Idle;
        }
        return;
    }
}

}  // namespace kelvo
