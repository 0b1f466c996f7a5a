// FDN reverb.
#include "fx/fdn_reverb.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <numbers>

#include "dsp/smoothing.h"
#include "fx/fdn_kernel.h"

#include <emmintrin.h>

namespace kelvo {

namespace {

constexpr float LENGTHS_S[FdnReverb::LINES] = {0.0297f, 0.0371f, 0.0411f, 0.0437f, 0.0533f, 0.0597f, 0.0671f, 0.0793f};

// Makes room for the longest line at the largest size scale, 2.0, plus six frames, rounded up to a
// power of two so that positions wrap with a mask. At 48 kHz, 7612.8 + 6 gives 7619 and then 8192
// frames.
std::size_t frames_for(float sample_rate) {
    const auto need = static_cast<std::size_t>(std::ceil(LENGTHS_S[7] * sample_rate * 2.0f + 6.0f));
    return std::bit_ceil(std::max<std::size_t>(need, 2));
}

// At 48 kHz the mean line is 2466 samples. At size scale 1 and a 2.5 s decay, the exponent is
// about −0.0617 and g ≈ 0.868. The 0.999 ceiling holds for any decay.
float loop_gain_for(float mean_length, float size_scale, float decay_s, float sample_rate) noexcept {
    const float g = std::pow(10.0f, -3.0f * mean_length * size_scale / (std::max(decay_s, 0.1f) * sample_rate));
    return std::clamp(g, 0.0f, 0.999f);
}

}  // namespace

FdnReverb::FdnReverb(float sample_rate, SimdLevel level)
    : sample_rate_(sample_rate),
      damp_coefficient_(std::exp(-19869.176f / sample_rate)),
      memory_(frames_for(sample_rate), Frame{}),
      size_coefficient_(one_pole_coefficient(0.5f, sample_rate)),
      mix_coefficient_(one_pole_coefficient(0.03f, sample_rate)),
      // The AVX2 reads index the memory with 32-bit offsets.
      simd_(memory_.size() * LINES <= INT32_MAX ? supported_simd_level(level) : SimdLevel::Sse2) {
    // The memory is read as flat floats, frame-major: line k of frame f sits at f · 8 + k.
    lines_.memory = memory_.data()->data();
    lines_.mask = memory_.size() - 1;
    // Capping the read length at frames − 2 keeps the interpolation's second tap, one frame
    // further back, inside the ring.
    lines_.longest_read = static_cast<float>(std::max<std::size_t>(memory_.size() - 2, 2));
    // The phase gains 0.5 per second, a 2 s cycle. The lines start an eighth of a cycle apart.
    lines_.phase_increment = 0.5f / sample_rate;
    float sum = 0.0f;
    for (int k = 0; k < LINES; ++k) {
        lines_.base[k] = sample_rate * LENGTHS_S[k];
        sum += lines_.base[k];
        lines_.phase[k] = static_cast<float>(k) / 8.0f;
    }
    mean_length_ = sum / 8.0f;
    // Matches the default size_ of 1.19 and a 2.4 s decay until set_params runs.
    loop_gain_ = loop_gain_for(mean_length_, 1.19f, 2.4f, sample_rate);
    wiped_ = memory_.size();
}

void FdnReverb::set_params(const ReverbParams& p) noexcept {
    mix_.set(p.enabled, p.mix);
    // Maps 0–1 onto a scale of 0.2–2.0, so size 0.5 gives 1.1.
    size_target_ = std::clamp(p.size, 0.0f, 1.0f) * 1.8f + 0.2f;
    if (!size_initialised_) {
        size_ = size_target_;
        size_initialised_ = true;
    }
    // One pass through a line of mean length loses 60 dB × (length / decay time).
    loop_gain_ = loop_gain_for(mean_length_, size_target_, p.decay_s, sample_rate_);
    const float d = std::max(p.damp, 0.0f);
    // d = 0 gives 20 kHz, d = 1 gives 500 Hz and d = 0.4 gives about 4.6 kHz. Any value above 1
    // stays at 500 Hz.
    const float cutoff_hz = d > 1.0f ? 500.0f : 20000.0f * std::pow(0.025f, d);
    // Weight of the previous damped value: at 48 kHz, a 20 kHz cutoff gives about 0.073.
    damp_coefficient_ = std::exp(-2.0f * std::numbers::pi_v<float> * cutoff_hz / sample_rate_);
}

namespace {

// The baseline: the eight lines as two groups of four.
struct Sse2 {
    using V = __m128;
    static constexpr int WIDTH = 4;
    static V loadu(const float* p) noexcept { return _mm_loadu_ps(p); }
    static void storeu(float* p, V a) noexcept { _mm_storeu_ps(p, a); }
    static V splat(float x) noexcept { return _mm_set1_ps(x); }
    static V min(V a, V b) noexcept { return _mm_min_ps(a, b); }
    static V max(V a, V b) noexcept { return _mm_max_ps(a, b); }
    static V abs(V a) noexcept { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
    static V wrap(V x, V one) noexcept {
        const V below = _mm_cmplt_ps(x, one);
        return _mm_or_ps(_mm_and_ps(below, x), _mm_andnot_ps(below, x - one));
    }
    static void split(V x, std::int32_t* whole, float* frac) noexcept {
        const __m128i i = _mm_cvttps_epi32(x);
        _mm_store_si128(reinterpret_cast<__m128i*>(whole), i);
        _mm_store_ps(frac, x - _mm_cvtepi32_ps(i));
    }
    static void read(const float* memory, std::uint64_t w, std::uint64_t mask, const std::int32_t* whole,
                     const float* frac, float* o) noexcept {
        fdn::scalar_read<Sse2>(memory, w, mask, whole, frac, o);
    }
    // Strides 1 and 2 inside each group, 4 across them.
    static void hadamard(V f[2], V scale) noexcept {
        // INT32_MIN is the sign bit alone, and _mm_set_epi32 lists lanes from 3 down. XOR with
        // these masks therefore negates lanes 1 and 3, or lanes 2 and 3.
        const V odd_negative = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
        const V high_negative = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, INT32_MIN, 0, 0));
        for (int g = 0; g < 2; ++g) {
            const V v = f[g];
            // s1 holds v0+v1, v0−v1, v2+v3, v2−v3. The next step forms s0+s2, s1+s3, s0−s2, s1−s3,
            // a four-point Hadamard within the group.
            const V s1 = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0)) +
                         _mm_xor_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1)), odd_negative);
            f[g] = _mm_shuffle_ps(s1, s1, _MM_SHUFFLE(1, 0, 1, 0)) +
                   _mm_xor_ps(_mm_shuffle_ps(s1, s1, _MM_SHUFFLE(3, 2, 3, 2)), high_negative);
        }
        const V a = f[0], b = f[1];
        f[0] = (a + b) * scale;
        f[1] = (a - b) * scale;
    }
};

}  // namespace

// The Hadamard matrix scaled by 1/√8 is orthogonal, so with g < 1 and passive damping the loop can
// only lose energy. The smoothed settings are worked out per stretch of samples first, so the kernel
// runs a whole stretch on one instruction set.
int FdnReverb::process_block(float* left, float* right, int frames) noexcept {
    int done = 0;
    while (done < frames) {
        // A stretch that begins while stopped first resets the network through restart.
        if (!active_) restart();
        FdnControl c;
        c.damp = damp_coefficient_;
        // 0.35355339 is 1/√8.
        c.scale = loop_gain_ * 0.35355339f;
        const int want = std::min(frames - done, FdnControl::MAX);
        int m = 0;
        bool stopped = false;
        // The sample on which the mix stops running is still filled and processed, and the stretch
        // ends there.
        while (m < want && !stopped) {
            smooth_toward(size_, size_target_, size_coefficient_);
            c.size[m] = size_;
            c.input[m] = input_.step(mix_coefficient_);
            mix_.step(mix_coefficient_);
            // Equal-power crossfade: dry² + wet² = 1, so a mix of 0.5 gives about 0.707 for each.
            c.dry[m] = std::sqrt(1.0f - mix_.current);
            c.wet[m] = std::sqrt(mix_.current);
            ++m;
            stopped = !mix_.running();
        }
        active_ = !stopped;
        if (simd_ == SimdLevel::Avx2) {
            fdn_run_avx2(lines_, c, left + done, right + done, m);
        } else {
            fdn::run<Sse2>(lines_, c, left + done, right + done, m);
        }
        done += m;
        if (stopped) break;
    }
    return done;
}

Stereo FdnReverb::process(float left, float right) noexcept {
    Stereo s{left, right};
    process_block(&s.left, &s.right, 1);
    return s;
}

void FdnReverb::clear_memory() noexcept {
    std::fill(memory_.begin(), memory_.end(), Frame{});
    wiped_ = memory_.size();
}

// Finishes the wipe at once if idle had not completed it.
void FdnReverb::restart() noexcept {
    if (wiped_ < memory_.size()) clear_memory();
    lines_.write_position = 0;
    std::fill(std::begin(lines_.damp_state), std::end(lines_.damp_state), 0.0f);
    input_.restart(mix_);
    wiped_ = 0;  // from now on the memory holds this run
}

// At 256 frames a call, a memory of 8192 frames is fully wiped after 32 idle calls.
void FdnReverb::idle() noexcept {
    active_ = false;  // the chain calls this only while stopped
    if (wiped_ >= memory_.size()) return;
    constexpr std::size_t PART = 256;  // frames per call: 8 KB
    const std::size_t to = std::min(memory_.size(), wiped_ + PART);
    std::fill(memory_.begin() + static_cast<std::ptrdiff_t>(wiped_), memory_.begin() + static_cast<std::ptrdiff_t>(to), Frame{});
    wiped_ = to;
}

// Setting wiped_ to 0 marks the memory as holding the current run. The write position and
// modulation phases carry on.
void FdnReverb::heal() noexcept {
    clear_memory();
    std::fill(std::begin(lines_.damp_state), std::end(lines_.damp_state), 0.0f);
    input_.silence();
    wiped_ = 0;
}

// Loop gain and damping stay. Clearing size_initialised_ makes the next set_params jump straight
// to its size.
void FdnReverb::reset() noexcept {
    clear_memory();
    lines_.write_position = 0;
    for (int k = 0; k < LINES; ++k) {
        lines_.damp_state[k] = 0.0f;
        lines_.phase[k] = static_cast<float>(k) / 8.0f;
    }
    mix_.clear();
    active_ = false;
    size_initialised_ = false;
}

}  // namespace kelvo
