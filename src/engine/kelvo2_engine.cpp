// Engine block loop, note routing and parameter application. Audio thread except construction.
#include "engine/kelvo2_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/f4.h"
#include "engine/tempo_sync.h"

namespace kelvo {
namespace {

// Peaks are non-negative floats, so their bit patterns order like the numbers. The audio thread alone
// writes and takes the meter words, so no locked compare-exchange is needed.
void fetch_max(std::atomic<std::uint32_t>& word, float value) noexcept {
    if (!(value > 0.0f) || !std::isfinite(value)) return;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    if (word.load(std::memory_order_relaxed) < bits) word.store(bits, std::memory_order_relaxed);  // relaxed: one thread
}

// x where it is finite, else +0.
F4 finite_or_zero(F4 x) noexcept {
    return {_mm_and_ps(less4(abs4(x), splat4(std::numeric_limits<float>::infinity())).v, x.v)};
}

float finite_or_zero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

// |x| where it is finite, else +0: NaN and infinities never become a peak.
F4 finite_magnitude(F4 x) noexcept { return finite_or_zero(abs4(x)); }

float finite_magnitude(float x) noexcept { return finite_or_zero(std::fabs(x)); }

float lanes_max(F4 peak4) noexcept {
    alignas(16) float lanes[4];
    store4(lanes, peak4);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

// The largest finite magnitude in x, 0 if none. The maximum is exact, so lane order does not matter.
float peak_of(const float* x, int n) noexcept {
    F4 peak4 = splat4(0.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4) peak4 = max4(peak4, finite_magnitude(loadu4(x + i)));
    float peak = lanes_max(peak4);
    for (; i < n; ++i) peak = std::max(peak, finite_magnitude(x[i]));
    return peak;
}

// x *= gain in place; returns peak_of the result.
float scale_and_peak(float* x, int n, float gain) noexcept {
    const F4 g = splat4(gain);
    F4 peak4 = splat4(0.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const F4 y = loadu4(x + i) * g;
        storeu4(x + i, y);
        peak4 = max4(peak4, finite_magnitude(y));
    }
    float peak = lanes_max(peak4);
    for (; i < n; ++i) {
        x[i] *= gain;
        peak = std::max(peak, finite_magnitude(x[i]));
    }
    return peak;
}

// x *= gain in place, non-finite results replaced by +0.
void scale_finite(float* x, int n, float gain) noexcept {
    const F4 g = splat4(gain);
    int i = 0;
    for (; i + 4 <= n; i += 4) storeu4(x + i, finite_or_zero(loadu4(x + i) * g));
    for (; i < n; ++i) x[i] = finite_or_zero(x[i] * gain);
}

int clamp_byte(float value) noexcept {
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::clamp(std::round(value), 0.0f, 255.0f));
}

constexpr std::array<std::uint64_t, 2> NO_KEYS = {0, 0};
constexpr auto SCOPE_SLOTS = static_cast<std::uint64_t>(SCOPE_RING);
constexpr std::array<float, 256> SCOPE_SILENCE = {};

}  // namespace

void EngineCore::ArpSink::arp_start(int channel, int key, float velocity) noexcept {
    core->synth(layer).note_on(channel, key, velocity);
}

void EngineCore::ArpSink::arp_release(int channel, int key) noexcept { core->release_on_layer(layer, channel, key); }

namespace {

// Where an impulse entering the oversampled buffers peaks at the output rate. Measured rather than
// derived from the filter designs, so it stays true whatever the decimators become.
std::uint32_t measure_decimation_latency(float sample_rate, std::uint32_t factor) {
    OutputStage stage(sample_rate);
    stage.set_factor(factor);
    std::vector<float> in(CONTROL_BLOCK * MAX_FACTOR, 0.0f);
    std::vector<float> out_l(CONTROL_BLOCK), out_r(CONTROL_BLOCK);
    in[0] = 1.0f;
    float best = 0.0f;
    std::uint32_t at = 0;
    for (std::uint32_t block = 0; block < 8; ++block) {
        stage.decimate_block({in.data(), CONTROL_BLOCK * factor}, {in.data(), CONTROL_BLOCK * factor}, out_l, out_r, factor, false);
        for (std::uint32_t i = 0; i < CONTROL_BLOCK; ++i) {
            if (std::abs(out_l[i]) > best) {
                best = std::abs(out_l[i]);
                at = block * CONTROL_BLOCK + i;
            }
        }
        in[0] = 0.0f;
    }
    return at;
}

}  // namespace

EngineCore::EngineCore(float sample_rate)
    : sample_rate_(sample_rate),
      gain_coefficient_(1.0f - std::exp(-1.0f / std::max(0.01f * sample_rate, 1.0f))),
      layer2_fade_step_(1.0f / std::max(std::floor(0.005f * sample_rate), 1.0f)),
      scope_storage_(std::make_unique<std::array<float, SCOPE_RING>>()),
      scope_(scope_storage_->data()) {
    for (int layer = 0; layer < 2; ++layer) {
        synths_[static_cast<std::size_t>(layer)] =
            std::make_unique<Synth>(LayerState::factory_default(), LayerSeeds::for_layer(layer), sample_rate);
        stages_[static_cast<std::size_t>(layer)] = std::make_unique<OutputStage>(sample_rate);
        arp_sinks_[static_cast<std::size_t>(layer)].core = this;
        arp_sinks_[static_cast<std::size_t>(layer)].layer = layer;
    }
    meters_ = std::make_unique<MeterWords>();
    fx_ = std::make_unique<FxChain>(sample_rate);
    fx_->set_meter_sink(meters_.get());
    limiter_ = std::make_unique<Bypassable<StereoLimiter>>(sample_rate, sample_rate);
    scope_storage_->fill(0.0f);
    for (std::uint32_t f : {2u, 4u, 8u}) stage_latency_[f] = measure_decimation_latency(sample_rate, f);
}

std::uint32_t EngineCore::latency() const noexcept {
    const std::uint32_t f = static_cast<std::uint32_t>(layer_factor(0));
    return stage_latency_[std::min<std::uint32_t>(f, MAX_FACTOR)] + static_cast<std::uint32_t>(limiter_->kernel().latency());
}

float EngineCore::layer_value(int layer, ParamId id) const noexcept { return synth(layer).state().value(id); }

// ---- notes ----

void EngineCore::note_on(int channel, int key, float velocity) noexcept {
    channel &= 0x0F;
    key &= 0x7F;
    auto& held = sustained_[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key >> 6)];
    const std::uint64_t bit = std::uint64_t{1} << (key & 63);
    if (held & bit) {
        // A re-struck sustained key ends its old note first.
        held &= ~bit;
        release_on_layers(channel, key);
    }
    const bool to_layer1 = !layer2_on_ || !split_on_ || key >= split_point_;
    const bool to_layer2 = layer2_on_ && (!split_on_ || key < split_point_);
    for (int layer = 0; layer < 2; ++layer) {
        if (!(layer == 0 ? to_layer1 : to_layer2)) continue;
        Arp& arp = arps_[static_cast<std::size_t>(layer)];
        if (arp.on()) {
            arp.key_down(channel, key, velocity, song_clock_, beat_clock_);
        } else {
            synth(layer).note_on(channel, key, velocity);
        }
    }
}

void EngineCore::note_off(int channel, int key) noexcept {
    channel &= 0x0F;
    key &= 0x7F;
    if (sustain_down_) {
        sustained_[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key >> 6)] |= std::uint64_t{1} << (key & 63);
        return;
    }
    release_on_layers(channel, key);
}

void EngineCore::end_notes(int channel, int key, bool choke) noexcept {
    for (int ch = 0; ch < 16; ++ch) {
        if (channel >= 0 && ch != channel) continue;
        auto& held = sustained_[static_cast<std::size_t>(ch)];
        if (key < 0) {
            held = NO_KEYS;
        } else {
            held[static_cast<std::size_t>(key >> 6)] &= ~(std::uint64_t{1} << (key & 63));
        }
    }
    for (int layer = 0; layer < 2; ++layer) {
        arps_[static_cast<std::size_t>(layer)].drop_keys(channel, key);
        Synth& s = synth(layer);
        const std::uint32_t ended = s.voices().end_matching(channel, key);
        if (choke) s.choke(ended);
    }
}

void EngineCore::release_on_layers(int channel, int key) noexcept {
    for (int layer = 0; layer < 2; ++layer) {
        Arp& arp = arps_[static_cast<std::size_t>(layer)];
        if (arp.holds_key(channel, key)) {
            arp.key_up(channel, key);
        } else {
            release_on_layer(layer, channel, key);
        }
    }
}

void EngineCore::release_on_layer(int layer, int channel, int key) noexcept {
    Synth& s = synth(layer);
    const StartEvents events = s.voices().note_off_stack(channel, key, s.stack_settings());
    s.fire(events);
}

void EngineCore::set_sustain(bool down) noexcept {
    sustain_down_ = down;
    if (down) return;
    for (int channel = 0; channel < 16; ++channel) {
        auto& held = sustained_[static_cast<std::size_t>(channel)];
        if (held == NO_KEYS) continue;
        for (int key = 0; key < 128; ++key) {
            auto& word = held[static_cast<std::size_t>(key >> 6)];
            const std::uint64_t bit = std::uint64_t{1} << (key & 63);
            if (!(word & bit)) continue;
            word &= ~bit;
            release_on_layers(channel, key);
        }
    }
}

// Controllers reach Layer 2 even while it is off, so that switching it on never plays stale positions
// (and a layer fading out follows them to the end).
void EngineCore::set_pitch_bend(float bend) noexcept {
    const float b = std::isnan(bend) ? 0.0f : std::clamp(bend, -1.0f, 1.0f);
    synth(0).set_pitch_bend(b);
    synth(1).set_pitch_bend(b);
}

void EngineCore::set_mod_wheel(float value) noexcept {
    synth(0).set_mod_wheel(value);
    synth(1).set_mod_wheel(value);
}

void EngineCore::channel_pressure(int channel, float value) noexcept {
    synth(0).channel_pressure(channel, value);
    synth(1).channel_pressure(channel, value);
}

void EngineCore::poly_pressure(int channel, int key, float value) noexcept {
    const float v = std::clamp(value, 0.0f, 1.0f);
    for (int layer = 0; layer < 2; ++layer) {
        Voices& voices = synth(layer).voices();
        for (int i = 0; i < VOICE_COUNT; ++i) {
            const auto u = static_cast<std::size_t>(i);
            if (voices.active[u] && voices.channel[u] == channel && voices.key[u] == key) voices.pressure[u] = v;
        }
    }
}

// ---- parameters ----

void EngineCore::set_param(int index, float value) noexcept {
    if (index < 0 || index >= PARAM_COUNT) return;
    changed_ = true;
    if (index < GLOBAL_FIRST + GLOBAL_COUNT) {
        const auto id = param_id_of(index);
        const ParamDesc& d = param_desc(*id);
        const float v = std::isnan(value) ? d.default_value : std::clamp(value, d.min, d.max);
        const int n = to_int(*id);
        const bool envelope = n >= to_int(ParamId::env1_attack) && n <= to_int(ParamId::env2_shape);
        const bool drift = *id == ParamId::master_drift;
        const int first = index < GLOBAL_FIRST ? index / LAYER_BLOCK : 0;
        const int last = index < GLOBAL_FIRST ? first : 1;
        for (int layer = first; layer <= last; ++layer) {
            LayerState& state = synth(layer).state();
            state.values[static_cast<std::size_t>(n)] = v;
            if (n >= to_int(ParamId::matrix_slot0_depth)) {
                state.slots[static_cast<std::size_t>(n - to_int(ParamId::matrix_slot0_depth))].depth = v;
            }
            if (envelope || drift) synth(layer).apply_envelopes();
        }
        return;
    }
    const int byte = clamp_byte(value);
    if (index < LAYER2_ON) {
        set_routing(index, byte);
    } else if (index == LAYER2_ON) {
        const bool on = byte >= 1;
        // A layer that has fully ended starts clean; one still fading out fades back in as it is.
        if (on && !layer2_on_ && layer2_fade_ == 0.0f) stages_[1]->restart();
        layer2_on_ = on;
    } else if (index == SPLIT_ON) {
        split_on_ = byte >= 1;
    } else if (index == SPLIT_POINT) {
        split_point_ = std::min(byte, 127);
    } else if (index == LFO2_LINK) {
        lfo2_link_ = byte >= 1;
    } else {
        const int layer = (index - ARP_FIRST) / ARP_FIELDS;
        const int field = (index - ARP_FIRST) % ARP_FIELDS;
        arps_[static_cast<std::size_t>(layer)].set(field, static_cast<float>(byte), beat_clock_,
                                                   arp_sinks_[static_cast<std::size_t>(layer)]);
    }
}

void EngineCore::set_routing(int index, int value) noexcept {
    const int layer = index >= ROUTING_FIRST + ROUTING_PER_LAYER ? 1 : 0;
    const int r = index - ROUTING_FIRST - ROUTING_PER_LAYER * layer;
    RoutingSlot& slot = synth(layer).state().slots[static_cast<std::size_t>(r / ROUTING_FIELDS)];
    const auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
    switch (r % ROUTING_FIELDS) {
        case 0: slot.on = value >= 1 ? 1 : 0; break;
        case 1: slot.source = u8(value <= 12 ? value : 0); break;
        case 2: slot.dest = u8(value <= 15 ? value : 0); break;
        case 3:
            slot.curve_family = u8(value <= 11 ? value / 3 : 0);
            slot.curve_variant = u8(value <= 11 ? value % 3 : 0);
            break;
        case 4: slot.scale_by = u8(value <= 12 ? value : 0); break;
        default:
            slot.scale_curve_family = u8(value <= 11 ? value / 3 : 0);
            slot.scale_curve_variant = u8(value <= 11 ? value % 3 : 0);
            break;
    }
}

// ---- transport ----

void EngineCore::set_tempo(float bpm) noexcept {
    if (!(std::isfinite(bpm) && bpm > 0.0f)) return;
    if (bpm != tempo_) changed_ = true;
    tempo_ = bpm;
    synth(0).set_tempo(bpm);
    synth(1).set_tempo(bpm);
}

void EngineCore::restart_synced_lfo2() noexcept {
    for (int layer = 0; layer < 2; ++layer) {
        if (layer_value(layer, ParamId::lfo2_sync) >= 0.5f) synth(layer).reset_lfo2_phase();
    }
}

void EngineCore::set_transport(bool playing, double song_pos_beats) noexcept {
    if (!playing) {
        if (playing_) {
            for (int layer = 0; layer < 2; ++layer) {
                arps_[static_cast<std::size_t>(layer)].transport_stopped(arp_sinks_[static_cast<std::size_t>(layer)]);
            }
        }
        playing_ = false;
        song_clock_ = false;
        return;
    }
    const bool started = !playing_;
    playing_ = true;
    if (!std::isfinite(song_pos_beats)) {
        // Playing without a song position: the free clock runs on at the host tempo.
        song_clock_ = false;
        return;
    }
    const bool jumped = std::fabs(song_pos_beats - beat_clock_) > 0.001;
    const bool anchored = song_clock_;
    beat_clock_ = song_pos_beats;
    song_clock_ = true;
    if (jumped || started || !anchored) {
        for (int layer = 0; layer < 2; ++layer) {
            arps_[static_cast<std::size_t>(layer)].realign(beat_clock_, jumped, arp_sinks_[static_cast<std::size_t>(layer)]);
        }
    }
}

// ---- rendering ----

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
                           layer == 1 && lfo2_link_, synth(0).lfo2_phase(), static_cast<std::uint32_t>(factor));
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
    bool silent = std::fabs(hp.state[0]) < 1e-7f && std::fabs(hp.state[1]) < 1e-7f;
    for (int i = 0; i < n && silent; ++i) silent = left[i] == 0.0f && right[i] == 0.0f;
    if (silent) {
        hp.state[0] = hp.state[1] = 0.0f;
        return;
    }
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

bool EngineCore::can_idle(int frames) const noexcept {
    // A probe must see every stage of every block.
    if (!idle_skip_ || changed_ || frames <= 0 || probe_ != nullptr) return false;
    if (arps_[0].running() || arps_[0].sounding()) return false;
    const bool layer2 = layer2_rendered();
    if (layer2 && (!layer2_on_ || layer2_fade_ != 1.0f || arps_[1].running() || arps_[1].sounding())) return false;
    const int longest = std::min(frames, CONTROL_BLOCK);
    for (int layer = 0; layer < (layer2 ? 2 : 1); ++layer) {
        const auto l = static_cast<std::size_t>(layer);
        if (!synth(layer).is_idle() || zero_length_[l] < longest * factors_[l]) return false;
        if (!(gain_[2 * l] == gain_target_[2 * l] && gain_[2 * l + 1] == gain_target_[2 * l + 1])) return false;
    }
    // Only full blocks move the stages, so a rest once found holds until the next one.
    if (rested_) return true;
    for (int layer = 0; layer < (layer2 ? 2 : 1); ++layer) {
        const auto l = static_cast<std::size_t>(layer);
        if (!stages_[l]->at_rest()) return false;
        if (std::bit_cast<std::uint32_t>(high_pass_[l].state[0]) != 0 || std::bit_cast<std::uint32_t>(high_pass_[l].state[1]) != 0) {
            return false;
        }
    }
    return fx_->at_rest() && limiter_->settled() && limiter_->kernel().at_rest();
}

// Nothing sounds, nothing is fading and no setting moved since the last full block: every stage would
// turn zeros into zeros and keep its state, so only the clocks move, in the same control blocks and with
// the same arithmetic as the full loop, and the output and the meters show silence.
void EngineCore::process_idle(float* left, float* right, int frames) noexcept {
    ++idle_blocks_;
    rested_ = true;
    const double beats_per_sample = static_cast<double>(tempo_) / 60.0 / static_cast<double>(sample_rate_);
    const bool layer2 = layer2_rendered();
    const bool linked = layer2 && lfo2_link_;
    std::array<int, 128> counts;
    std::array<float, 128> phases;
    int position = 0;
    while (position < frames) {
        std::size_t batch = 0;
        while (position < frames && batch < counts.size()) {
            const int chunk = std::min(frames - position, CONTROL_BLOCK);
            counts[batch++] = chunk;
            if (chunk_count_ < static_cast<int>(chunk_log_.size())) chunk_log_[static_cast<std::size_t>(chunk_count_++)] = chunk;
            beat_clock_ += static_cast<double>(chunk) * beats_per_sample;
            position += chunk;
        }
        const std::span<const int> blocks(counts.data(), batch);
        const std::span<float> linked_phases(phases.data(), linked ? batch : 0);
        synth(0).advance_idle(blocks, static_cast<std::uint32_t>(factors_[0]), false, {}, linked_phases);
        if (layer2) synth(1).advance_idle(blocks, static_cast<std::uint32_t>(factors_[1]), linked, linked_phases, {});
    }
    if (!layer2) {
        gain_[2] = gain_target_[2];
        gain_[3] = gain_target_[3];
        high_pass_[1] = {};
    }
    if (scope_source_ == ScopeSource::Layer1 || (layer2 && scope_source_ == ScopeSource::Layer2)) {
        // Only the slots still holding older sound need the zeros written; the rest hold zeros already.
        const auto n = static_cast<std::uint64_t>(frames);
        const std::uint64_t stale = std::min(n, SCOPE_SLOTS - scope_zeros_);
        for (std::uint64_t i = 0; i < stale; ++i) scope_[(scope_written_ + i) % SCOPE_RING] = 0.0f;
        scope_zeros_ = std::min(scope_zeros_ + n, SCOPE_SLOTS);
        scope_written_ += static_cast<std::uint64_t>(frames);
    }
    limiter_->kernel().skip_rest(static_cast<std::size_t>(frames));
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    (*meters_)[9].store(0, std::memory_order_relaxed);  // relaxed: engine-private
    (*meters_)[10].store(0, std::memory_order_relaxed);  // relaxed: engine-private
}

void EngineCore::process_block(float* left, float* right, int frames) noexcept {
    update_factors();
    chunk_count_ = 0;
    ArpSink& sink2 = arp_sinks_[1];
    if (!layer2_on_ && (arps_[1].running() || arps_[1].sounding())) arps_[1].stop(sink2);
    if (can_idle(frames)) {
        process_idle(left, right, frames);
        return;
    }
    rested_ = false;
    const double beats_per_sample = static_cast<double>(tempo_) / 60.0 / static_cast<double>(sample_rate_);

    int position = 0;
    while (position < frames) {
        int chunk = std::min(frames - position, CONTROL_BLOCK);
        const bool arp2_live = layer2_on_ && (arps_[1].running() || arps_[1].sounding());
        const bool arp1_live = arps_[0].running() || arps_[0].sounding();
        if (arp1_live || arp2_live) {
            const double act_at = beat_clock_ + 0.5 * beats_per_sample;
            std::optional<double> next;
            for (int layer = 0; layer < 2; ++layer) {
                if (layer == 1 && !arp2_live) continue;
                if (layer == 0 && !arp1_live) continue;
                Arp& arp = arps_[static_cast<std::size_t>(layer)];
                arp.advance(act_at, arp_sinks_[static_cast<std::size_t>(layer)]);
                const auto t = arp.next_event();
                if (t && (!next || *t < *next)) next = t;
            }
            if (next && beats_per_sample > 0.0) {
                const double samples = std::ceil((*next - act_at) / beats_per_sample);
                if (samples < static_cast<double>(chunk)) chunk = std::max(1, static_cast<int>(samples));
            }
        }
        if (chunk_count_ < static_cast<int>(chunk_log_.size())) chunk_log_[static_cast<std::size_t>(chunk_count_++)] = chunk;

        float* out_left = left + position;
        float* out_right = right + position;
        for (int layer = 0; layer < 2; ++layer) {
            const auto l = static_cast<std::size_t>(layer);
            const float pan = std::clamp(layer_value(layer, ParamId::layer_pan), -1.0f, 1.0f);
            const float level = layer_value(layer, ParamId::layer_mute) >= 0.5f ? 0.0f : layer_value(layer, ParamId::layer_level);
            // The cosine and sine only when the pan or level moved.
            const std::uint64_t seen = std::uint64_t{std::bit_cast<std::uint32_t>(pan)} << 32 | std::bit_cast<std::uint32_t>(level);
            if (gain_inputs_[l] == seen) continue;
            gain_inputs_[l] = seen;
            const float angle = (pan + 1.0f) * std::numbers::pi_v<float> / 4.0f;
            gain_target_[2 * l] = std::cos(angle) * std::numbers::sqrt2_v<float> * level;
            gain_target_[2 * l + 1] = std::sin(angle) * std::numbers::sqrt2_v<float> * level;
        }
        // After a reset the levels jump like every other setting; a glide from the old level would
        // play a new sound's first attack at the previous sound's gain.
        if (!gains_settled_) {
            gain_ = gain_target_;
            gains_settled_ = true;
        }
        render_layer(0, chunk, out_left, out_right);
        high_pass(0, out_left, out_right, chunk);
        probe(EngineStage::LayerHighPass, 0, out_left, out_right, chunk);
        if (layer2_on_ || layer2_fade_ > 0.0f) {
            render_layer(1, chunk, scratch_left_.data(), scratch_right_.data());
            high_pass(1, scratch_left_.data(), scratch_right_.data(), chunk);
            probe(EngineStage::LayerHighPass, 1, scratch_left_.data(), scratch_right_.data(), chunk);
            const float step = layer2_on_ ? layer2_fade_step_ : -layer2_fade_step_;
            for (int i = 0; i < chunk; ++i) {
                layer2_fade_ = std::clamp(layer2_fade_ + step, 0.0f, 1.0f);
                out_left[i] += scratch_left_[static_cast<std::size_t>(i)] * layer2_fade_;
                out_right[i] += scratch_right_[static_cast<std::size_t>(i)] * layer2_fade_;
            }
            if (!layer2_on_ && layer2_fade_ == 0.0f) end_layer2();
        } else {
            gain_[2] = gain_target_[2];
            gain_[3] = gain_target_[3];
            high_pass_[1] = {};
        }

        // Handing the chain an unchanged snapshot again would only redo its coefficient maths.
        const FxParams fx_params = FxParams::from_params(synth(0).state().values, tempo_);
        if (!fx_params_sent_ || !(fx_params == last_fx_params_)) {
            fx_->set_params(fx_params);
            last_fx_params_ = fx_params;
            fx_params_sent_ = true;
        }
        fx_->process_block({out_left, static_cast<std::size_t>(chunk)}, {out_right, static_cast<std::size_t>(chunk)});
        probe(EngineStage::Effects, 0, out_left, out_right, chunk);

        const float volume = layer_value(0, ParamId::master_volume);
        scale_finite(out_left, chunk, volume);
        scale_finite(out_right, chunk, volume);
        probe(EngineStage::Volume, 0, out_left, out_right, chunk);
        limiter_->set_enabled(layer_value(0, ParamId::limiter_on) >= 0.5f);
        limiter_->process_block({out_left, static_cast<std::size_t>(chunk)}, {out_right, static_cast<std::size_t>(chunk)});
        probe(EngineStage::Limiter, 0, out_left, out_right, chunk);
        (*meters_)[9].store(std::bit_cast<std::uint32_t>(peak_of(out_left, chunk)), std::memory_order_relaxed);  // relaxed: engine-private
        (*meters_)[10].store(std::bit_cast<std::uint32_t>(peak_of(out_right, chunk)), std::memory_order_relaxed);  // relaxed: engine-private

        beat_clock_ += static_cast<double>(chunk) * beats_per_sample;
        position += chunk;
    }
    changed_ = false;
}

void EngineCore::end_layer2() noexcept {
    // Faded out: its voices end here, so switching it on later cannot bring back a held or releasing note.
    arps_[1].stop(arp_sinks_[1]);
    synths_[1]->reset();
    stages_[1]->reset();
    high_pass_[1] = {};
    zero_length_[1] = 0;
}

void EngineCore::set_scope_source(ScopeSource source) noexcept {
    if (source == scope_source_) return;
    scope_source_ = source;
    std::fill(scope_, scope_ + SCOPE_RING, 0.0f);
    scope_written_ = 0;
    scope_zeros_ = SCOPE_SLOTS;
}

void EngineCore::reset() noexcept {
    for (int layer = 0; layer < 2; ++layer) {
        const auto l = static_cast<std::size_t>(layer);
        synths_[l]->reset();
        stages_[l]->reset();
        arps_[l].reset();
        high_pass_[l] = {};
    }
    layer2_fade_ = layer2_on_ ? 1.0f : 0.0f;
    sustained_ = {};
    sustain_down_ = false;
    fx_->reset();
    fx_params_sent_ = false;  // the first settings after a reset must reach the chain to jump
    gains_settled_ = false;
    limiter_->reset();
    changed_ = true;
    for (auto& word : *meters_) word.store(0);  // seq_cst: reset runs while no reader expects data
}

// ---- adapter ----

Kelvo2Engine::Kelvo2Engine(float sample_rate) : core_(std::make_unique<EngineCore>(sample_rate)) {}

void Kelvo2Engine::note(NoteEvent event) noexcept {
    const auto wild = [](std::uint8_t v) { return v == NoteEvent::ANY ? -1 : static_cast<int>(v); };
    switch (event.tag) {
        case NoteEvent::Tag::On: core_->note_on(event.channel(), event.key(), std::clamp(event.velocity(), 0.0f, 1.0f)); break;
        case NoteEvent::Tag::Off:
            if (event.key() == NoteEvent::ANY) {
                // Every key: a host's panic, which the pedal must not hold back.
                core_->end_notes(wild(event.channel()), -1, false);
            } else if (event.channel() == NoteEvent::ANY) {
                for (int ch = 0; ch < 16; ++ch) core_->note_off(ch, event.key());
            } else {
                core_->note_off(event.channel(), event.key());
            }
            break;
        case NoteEvent::Tag::Choke: core_->end_notes(wild(event.channel()), wild(event.key()), true); break;
        case NoteEvent::Tag::Bend: core_->set_pitch_bend(event.bend()); break;
        case NoteEvent::Tag::Midi: {
            const int status = event.status();
            const int channel = status & 0x0F;
            const int d1 = event.data1() & 0x7F;
            const int d2 = event.data2() & 0x7F;
            switch (status & 0xF0) {
                case 0xD0: core_->channel_pressure(channel, static_cast<float>(d1) / 127.0f); break;
                case 0xB0:
                    if (d1 == 64) core_->set_sustain(d2 > 63);
                    // Values 0 and 1 both mean "no modulation" so a wheel at rest reads exactly 0.
                    if (d1 == 1) core_->set_mod_wheel(d2 <= 1 ? 0.0f : std::min(static_cast<float>(d2) / 127.0f, 1.0f));
                    if (d1 == 120) core_->end_notes(channel, -1, true);   // all sound off
                    if (d1 == 123) core_->end_notes(channel, -1, false);  // all notes off
                    break;
                case 0xA0: core_->poly_pressure(channel, d1, static_cast<float>(d2) / 127.0f); break;
                default: break;
            }
            break;
        }
        case NoteEvent::Tag::None: break;
    }
}

void Kelvo2Engine::set_param(std::uint32_t index, float value) noexcept {
    if (index >= static_cast<std::uint32_t>(PARAM_COUNT)) return;
    const int i = static_cast<int>(index);
    core_->set_param(i, i < GLOBAL_FIRST + GLOBAL_COUNT ? kelvo_value(i, value) : value);
}

void Kelvo2Engine::transport(const Transport& t) noexcept {
    if (t.playing && !was_playing_) core_->restart_synced_lfo2();
    was_playing_ = t.playing;
    core_->set_tempo(static_cast<float>(t.tempo_bpm));
    core_->set_transport(t.playing, t.song_pos_known ? t.song_pos_beats : std::numeric_limits<double>::quiet_NaN());
}

void Kelvo2Engine::process(std::span<float* const> channels, std::uint32_t frames) noexcept {
    frames_since_scope_ += frames;
    if (channels.empty() || frames == 0) return;
    if (channels.size() >= 2) {
        core_->process_block(channels[0], channels[1], static_cast<int>(frames));
        return;
    }
    float* mono = channels[0];
    std::uint32_t done = 0;
    while (done < frames) {
        const std::uint32_t n = std::min<std::uint32_t>(frames - done, static_cast<std::uint32_t>(mono_left_.size()));
        core_->process_block(mono_left_.data(), mono_right_.data(), static_cast<int>(n));
        for (std::uint32_t i = 0; i < n; ++i) mono[done + i] = 0.5f * (mono_left_[i] + mono_right_[i]);
        done += n;
    }
}

void Kelvo2Engine::reset() noexcept { core_->reset(); }

void Kelvo2Engine::shown(std::uint16_t slot, std::uint16_t page) noexcept {
    if (slot != 0) return;
    const ScopeSource source = page == 0 ? ScopeSource::Layer1 : page == 1 ? ScopeSource::Layer2 : ScopeSource::None;
    if (source != core_->scope_source()) scope_read_ = 0;
    core_->set_scope_source(source);
}

bool Kelvo2Engine::scope(ScopeSink sink) noexcept {
    const std::uint64_t frames = frames_since_scope_;
    frames_since_scope_ = 0;
    if (core_->scope_source() == ScopeSource::None) return false;
    const std::uint64_t written = core_->scope_written();
    std::uint64_t from = std::max(scope_read_, written > SCOPE_RING ? written - SCOPE_RING : 0);
    bool any = false;
    while (from < written) {
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(written - from, SCOPE_SILENCE.size()));
        if (written - from <= core_->scope_zeros()) {
            sink(SCOPE_SILENCE.data(), n);
        } else {
            // Straight from the ring, a piece at a time up to its end.
            n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, SCOPE_SLOTS - from % SCOPE_SLOTS));
            sink(core_->scope_from(from), n);
        }
        from += n;
        any = true;
    }
    scope_read_ = written;
    if (!any) {
        // Keep the display moving while the layer is silent or not rendered.
        for (std::uint64_t left = frames; left > 0;) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, SCOPE_SILENCE.size()));
            sink(SCOPE_SILENCE.data(), n);
            left -= n;
        }
    }
    return true;
}

namespace {

// The meter words are written and taken on the audio thread alone, so taking one needs no locked exchange.
std::uint32_t take(std::atomic<std::uint32_t>& word) noexcept {
    const std::uint32_t value = word.load(std::memory_order_relaxed);  // relaxed: one thread
    word.store(0, std::memory_order_relaxed);
    return value;
}

}  // namespace

void Kelvo2Engine::meters(MeterSink sink) noexcept {
    MeterWords& words = core_->meter_words();
    for (std::uint32_t m = 0; m < 4; ++m) {
        const std::uint32_t a = take(words[2 * m]);
        const std::uint32_t b = take(words[2 * m + 1]);
        sink(m, a, b);
    }
}

void Kelvo2Engine::values(ValueSink sink) noexcept { sink(0, std::bit_cast<float>(take(core_->meter_words()[8]))); }

}  // namespace kelvo
