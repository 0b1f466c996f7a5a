// The global effects chain: dynamics, chorus, phaser, delay, reverb, with local 2x oversampling for
// dynamics and phaser, whole-block silence skipping and meter reporting. Audio thread, except
// construction, which allocates every delay memory.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "dsp/cpu_features.h"
#include "fx/dynamics_block.h"
#include "fx/fdn_reverb.h"
#include "fx/fx_params.h"
#include "fx/local_2x.h"
#include "fx/stereo_chorus.h"
#include "fx/stereo_delay.h"
#include "fx/stereo_phaser.h"

namespace kelvo {

// The engine's meter block: eleven 32-bit words holding float bits. The chain writes pair 2 (words 4, 5:
// chain input peaks), pair 3 (words 6, 7: post-dynamics peaks) and word 8 (dynamics gain reduction,
// dB); the reader takes each word with an atomic swap to 0.
inline constexpr int METER_WORDS = 11;
using MeterWords = std::array<std::atomic<std::uint32_t>, METER_WORDS>;

class FxChain {
public:
    // main thread; `level` picks the instruction set of the vector kernels (all give the same bits)
    explicit FxChain(float sample_rate, SimdLevel level = preferred_simd_level());
    // The words must outlive the chain; nullptr reports nothing.
    void set_meter_sink(MeterWords* words) noexcept { meters_ = words; }

    // audio thread
    void reset() noexcept;
    void set_params(const FxParams& p) noexcept;
    // Processes min(left.size(), right.size()) samples in place.
    void process_block(std::span<float> left, std::span<float> right) noexcept;

    // Inspection for tests and benchmarks.
    const Local2x<StereoPhaser>& phaser() const noexcept { return phaser_; }
    const Local2x<DynamicsBlock>& dynamics() const noexcept { return dynamics_; }
    // Every stage off with nothing left to wipe, and the phaser's clock not moving on silence: a block of
    // zeros would pass through unchanged and report nothing.
    bool at_rest() const noexcept {
        return dynamics_.inactive() && phaser_.inactive() && !phaser_.can_skip() && !chorus_.running() &&
               delay_.clean() && reverb_.clean();
    }
    // Which stages the last block bypassed as a whole.
    bool skipped_dynamics() const noexcept { return skipped_dynamics_; }
    bool skipped_phaser() const noexcept { return skipped_phaser_; }
    // Stage resets after a non-finite output, since construction.
    unsigned healed() const noexcept { return healed_; }

private:
    void report_meters(const float input_peak[2], const float dynamics_peak[2]) noexcept;

    MeterWords* meters_ = nullptr;
    FdnReverb reverb_;
    Local2x<StereoPhaser> phaser_;
    Local2x<DynamicsBlock> dynamics_;
    StereoChorus chorus_;
    StereoDelay delay_;
    bool skipped_dynamics_ = false;
    bool skipped_phaser_ = false;
    unsigned healed_ = 0;
};

}  // namespace kelvo
