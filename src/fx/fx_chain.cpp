// Effects chain.
#include "fx/fx_chain.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelvo {

FxChain::FxChain(float sample_rate, SimdLevel level)
    : reverb_(sample_rate, level), phaser_(sample_rate), dynamics_(sample_rate), chorus_(sample_rate), delay_(sample_rate) {}

void FxChain::reset() noexcept {
    reverb_.reset();
    phaser_.reset();
    dynamics_.reset();
    chorus_.reset();
    delay_.reset();
    skipped_dynamics_ = skipped_phaser_ = false;
}

void FxChain::set_params(const FxParams& p) noexcept {
    chorus_.set_params({p.chorus_rate_hz, p.chorus_depth, p.chorus_mix, 0.0625f, 0.3f, p.chorus_on, true});
    for (StereoPhaser* ph : {&phaser_.base(), &phaser_.twice()}) {
        ph->set(p.phaser_rate_hz, p.phaser_depth, p.phaser_feedback, p.phaser_stereo, p.phaser_mix, p.phaser_on);
    }
    phaser_.set_requested(p.high_quality);
    delay_.set_params({p.delay_time_s * 1000.0f, p.delay_feedback, 0.3f, p.delay_mix, p.delay_on, p.ping_pong});
    reverb_.set_params({p.reverb_size, p.reverb_decay_s, p.reverb_damp, p.reverb_mix, p.reverb_on});
    const DynamicsParams dyn{p.dyn_threshold_db, p.dyn_ratio,   p.dyn_attack_ms, p.dyn_release_ms,
                             p.dyn_makeup_db,    p.dyn_drive_db, p.dyn_mix,       p.dynamics_on};
    dynamics_.base().set_from(dyn);
    dynamics_.twice().set_from(dyn);
    // The compressor alone gains nothing from oversampling; only the drive stage does.
    dynamics_.set_requested(p.high_quality && p.dyn_drive_db > 0.0f);
}

// A silent block with settled kernels skips dynamics and phaser as a whole; their time-keeping state
// (detector release, LFO phase) is advanced as if the silence had been processed. The phaser may only
// skip when nothing before it can turn silence into sound: dynamics bypassed or idle, chorus off.
// Nothing non-finite may settle in an effect's memory, where it would silence the instance for good:
// the input is cleaned, each stage's output is checked, and a stage that produced one is reset.
void FxChain::process_block(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    if (!delay_.running()) delay_.idle();
    if (!reverb_.running()) reverb_.idle();

    bool silent = true;
    for (std::size_t i = 0; i < n && silent; ++i) silent = left[i] == 0.0f && right[i] == 0.0f;

    skipped_dynamics_ = silent && dynamics_.can_skip();
    if (skipped_dynamics_) {
        dynamics_.running().skip_silence(static_cast<int>(dynamics_.running_twice() ? 2 * n : n));
    }
    skipped_phaser_ = false;
    if ((skipped_dynamics_ || dynamics_.inactive()) && silent && !chorus_.running() && phaser_.can_skip()) {
        skipped_phaser_ = true;
        phaser_.running().skip(phaser_.running_twice() ? 2 * n : n);
    }

    float input_peak[2] = {0.0f, 0.0f};
    float dynamics_peak[2] = {0.0f, 0.0f};
    if (dynamics_.inactive() && phaser_.inactive() && !chorus_.running() && !delay_.running() && !reverb_.running()) {
        // Every stage would pass the block through untouched: only the meters need it.
        for (std::size_t i = 0; i < n; ++i) {
            input_peak[0] = std::max(input_peak[0], std::abs(left[i]));
            input_peak[1] = std::max(input_peak[1], std::abs(right[i]));
        }
        if (meters_ != nullptr) report_meters(input_peak, input_peak);
        return;
    }
    // Stage by stage over the block: each stage's output depends only on its input and its own state, so
    // this gives the bits of a sample-by-sample pass while every stage keeps its state hot.
    float* l = left.data();
    float* r = right.data();
    StageCheck input, dynamics, chorus, phaser, delay, reverb;
    auto store = [&](std::size_t i, Stereo s) {
        l[i] = s.left;
        r[i] = s.right;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Stereo s = input.pass(Stereo{l[i], r[i]});
        store(i, s);
        const float in_l = std::abs(s.left), in_r = std::abs(s.right);
        if (in_l > input_peak[0]) input_peak[0] = in_l;
        if (in_r > input_peak[1]) input_peak[1] = in_r;
    }
    if (!skipped_dynamics_) {
        for (std::size_t i = 0; i < n; ++i) store(i, dynamics.pass(dynamics_.process(l[i], r[i])));
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float dyn_l = std::abs(l[i]), dyn_r = std::abs(r[i]);
        if (dyn_l > dynamics_peak[0]) dynamics_peak[0] = dyn_l;
        if (dyn_r > dynamics_peak[1]) dynamics_peak[1] = dyn_r;
    }
    for (std::size_t i = 0; i < n && chorus_.running(); ++i) store(i, chorus.pass(chorus_.process(l[i], r[i])));
    if (!skipped_phaser_) {
        for (std::size_t i = 0; i < n; ++i) store(i, phaser.pass(phaser_.process(l[i], r[i])));
    }
    for (std::size_t i = 0; i < n && delay_.running(); ++i) store(i, delay.pass(delay_.process(l[i], r[i])));
    if (reverb_.running()) {
        const auto ran = static_cast<std::size_t>(reverb_.process_block(l, r, static_cast<int>(n)));
        for (std::size_t i = 0; i < ran; ++i) store(i, reverb.pass(Stereo{l[i], r[i]}));
    }
    if (dynamics.bad) dynamics_.heal();
    if (chorus.bad) chorus_.heal();
    if (phaser.bad) phaser_.heal();
    if (delay.bad) delay_.heal();
    if (reverb.bad) reverb_.heal();
    healed_ += static_cast<unsigned>(dynamics.bad) + chorus.bad + phaser.bad + delay.bad + reverb.bad;

    if (meters_ != nullptr) report_meters(input_peak, dynamics_peak);
}

namespace {

// Atomic extreme on float bits: replace while the new value is further out.
template <class Better>
void fetch_extreme(std::atomic<std::uint32_t>& word, float value, Better better) noexcept {
    std::uint32_t old = word.load(std::memory_order_relaxed);
    // relaxed: meter words carry no other data; the reader's swap takes whatever value is newest.
    while (better(value, std::bit_cast<float>(old)) &&
           !word.compare_exchange_weak(old, std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed)) {
    }
}

}  // namespace

void FxChain::report_meters(const float input_peak[2], const float dynamics_peak[2]) noexcept {
    MeterWords& w = *meters_;
    auto greater = [](float a, float b) { return a > b; };
    auto less = [](float a, float b) { return a < b; };
    for (int c = 0; c < 2; ++c) {
        if (std::isfinite(input_peak[c]) && input_peak[c] > 0.0f) fetch_extreme(w[4 + c], input_peak[c], greater);
        if (std::isfinite(dynamics_peak[c]) && dynamics_peak[c] > 0.0f) fetch_extreme(w[6 + c], dynamics_peak[c], greater);
    }
    const float gr = std::min(dynamics_.base().take_gain_reduction(), dynamics_.twice().take_gain_reduction());
    if (gr < 0.0f) fetch_extreme(w[8], gr, less);
}

}  // namespace kelvo
