// Effects chain.
#include "fx/fx_chain.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelvo {

namespace {

// A stage's output over the block with anything non-finite replaced by silence, both channels of a sample
// together, four samples at a time; true when something was replaced. With `peak`, also raises the
// channels' peaks to the largest magnitude that passed.
bool clean(float* left, float* right, std::size_t n, float* peak) noexcept {
    const __m128 largest = _mm_set1_ps(3.4028235e38f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 bad = _mm_setzero_ps(), peak_l = _mm_setzero_ps(), peak_r = _mm_setzero_ps();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 l = _mm_loadu_ps(left + i), r = _mm_loadu_ps(right + i);
        const __m128 al = _mm_andnot_ps(sign, l), ar = _mm_andnot_ps(sign, r);
        // Ordered compares: NaN fails them.
        const __m128 ok = _mm_and_ps(_mm_cmple_ps(al, largest), _mm_cmple_ps(ar, largest));
        bad = _mm_or_ps(bad, _mm_xor_ps(ok, _mm_castsi128_ps(_mm_set1_epi32(-1))));
        _mm_storeu_ps(left + i, _mm_and_ps(ok, l));
        _mm_storeu_ps(right + i, _mm_and_ps(ok, r));
        peak_l = _mm_max_ps(peak_l, _mm_and_ps(ok, al));
        peak_r = _mm_max_ps(peak_r, _mm_and_ps(ok, ar));
    }
    alignas(16) float lanes[2][4];
    _mm_store_ps(lanes[0], peak_l);
    _mm_store_ps(lanes[1], peak_r);
    float pl = std::max(std::max(lanes[0][0], lanes[0][1]), std::max(lanes[0][2], lanes[0][3]));
    float pr = std::max(std::max(lanes[1][0], lanes[1][1]), std::max(lanes[1][2], lanes[1][3]));
    bool any = _mm_movemask_ps(bad) != 0;
    for (; i < n; ++i) {
        const float al = std::abs(left[i]), ar = std::abs(right[i]);
        if (al <= 3.4028235e38f && ar <= 3.4028235e38f) {
            pl = std::max(pl, al);
            pr = std::max(pr, ar);
        } else {
            left[i] = right[i] = 0.0f;
            any = true;
        }
    }
    if (peak != nullptr) {
        peak[0] = std::max(peak[0], pl);
        peak[1] = std::max(peak[1], pr);
    }
    return any;
}

}  // namespace

FxChain::FxChain(float sample_rate, SimdLevel level)
    : reverb_(sample_rate, level), phaser_(sample_rate, level), dynamics_(sample_rate, level), chorus_(sample_rate), delay_(sample_rate) {}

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
        // maxps(a, peak) keeps peak where std::max(peak, a) does, NaN included; the maximum is exact, so
        // taking it four lanes at a time gives the same peak.
        const __m128 sign = _mm_set1_ps(-0.0f);
        __m128 peak_l = _mm_setzero_ps(), peak_r = _mm_setzero_ps();
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            peak_l = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(left.data() + i)), peak_l);
            peak_r = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(right.data() + i)), peak_r);
        }
        alignas(16) float lanes_l[4], lanes_r[4];
        _mm_store_ps(lanes_l, peak_l);
        _mm_store_ps(lanes_r, peak_r);
        for (int k = 0; k < 4; ++k) {
            input_peak[0] = std::max(input_peak[0], lanes_l[k]);
            input_peak[1] = std::max(input_peak[1], lanes_r[k]);
        }
        for (; i < n; ++i) {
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
    bool dynamics_bad = false, chorus_bad = false, phaser_bad = false, delay_bad = false, reverb_bad = false;
    clean(l, r, n, input_peak);
    if (skipped_dynamics_) {
        dynamics_peak[0] = input_peak[0];
        dynamics_peak[1] = input_peak[1];
    } else {
        dynamics_.process_block(l, r, n);
        dynamics_bad = clean(l, r, n, dynamics_peak);
    }
    if (chorus_.running()) {
        for (std::size_t i = 0; i < n && chorus_.running(); ++i) {
            const Stereo s = chorus_.process(l[i], r[i]);
            l[i] = s.left;
            r[i] = s.right;
        }
        chorus_bad = clean(l, r, n, nullptr);
    }
    if (!skipped_phaser_) {
        phaser_.process_block(l, r, n);
        phaser_bad = clean(l, r, n, nullptr);
    }
    if (delay_.running()) {
        for (std::size_t i = 0; i < n && delay_.running(); ++i) {
            const Stereo s = delay_.process(l[i], r[i]);
            l[i] = s.left;
            r[i] = s.right;
        }
        delay_bad = clean(l, r, n, nullptr);
    }
    if (reverb_.running()) {
        reverb_.process_block(l, r, static_cast<int>(n));
        reverb_bad = clean(l, r, n, nullptr);
    }
    if (dynamics_bad) dynamics_.heal();
    if (chorus_bad) chorus_.heal();
    if (phaser_bad) phaser_.heal();
    if (delay_bad) delay_.heal();
    if (reverb_bad) reverb_.heal();
    healed_ += static_cast<unsigned>(dynamics_bad) + chorus_bad + phaser_bad + delay_bad + reverb_bad;

    if (meters_ != nullptr) report_meters(input_peak, dynamics_peak);
}

namespace {

// Extreme on float bits: replace when the new value is further out. The engine writes and takes the meter
// words on the audio thread alone, so no locked compare-exchange is needed.
template <class Better>
void fetch_extreme(std::atomic<std::uint32_t>& word, float value, Better better) noexcept {
    // relaxed: one thread
    if (better(value, std::bit_cast<float>(word.load(std::memory_order_relaxed)))) {
        word.store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed);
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
