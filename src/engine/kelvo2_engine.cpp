// Engine construction and the host-facing adapter: events in, audio, scope and meters out. Audio thread
// except construction.
#include "engine/kelvo2_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "base/check.h"
#include "engine/block_math.h"
#include "patch/tempo_sync.h"

namespace kelvo {
namespace {

// Where an impulse entering the oversampled buffers peaks at the output rate. Measured rather than
// derived from the filter designs, so it stays true whatever the decimators become.
std::uint32_t measure_decimation_latency(float sample_rate, std::uint32_t factor) {
    // Alignment 0 for this factor keeps any padding out of the measurement, so the peak position
    // is the decimator's own delay.
    OutputStage stage(sample_rate);
    stage.set_alignment(factor, 0);
    stage.set_factor(factor);
    // Sized for the largest factor, though only the first CONTROL_BLOCK * factor samples are
    // passed in; the same buffer feeds both channels and only the left output is examined.
    std::vector<float> in(CONTROL_BLOCK * MAX_FACTOR, 0.0f);
    std::vector<float> out_l(CONTROL_BLOCK), out_r(CONTROL_BLOCK);
    in[0] = 1.0f;
    float best = 0.0f;
    std::uint32_t at = 0;
    // Searches eight control blocks of output; the unit impulse enters in the first block, and
    // in[0] is cleared after it so later blocks carry only the filters' tail.
    for (std::uint32_t block = 0; block < 8; ++block) {
        stage.decimate_block({in.data(), CONTROL_BLOCK * factor}, {in.data(), CONTROL_BLOCK * factor}, out_l, out_r, factor, false);
        for (std::uint32_t i = 0; i < CONTROL_BLOCK; ++i) {
            // The strict comparison keeps the earliest index when two outputs tie.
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

// The gain coefficient is a one-pole step with a 10 ms time constant: at 48 kHz it is 1 -
// exp(-1/480), about 0.00208 per sample. The Layer 2 fade step spans 5 ms: floor(240) gives 1/240
// at 48 kHz. The max(..., 1) guards keep both finite at tiny sample rates.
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
    // An all-zero ring matches scope_zeros_ starting at SCOPE_RING.
    scope_storage_->fill(0.0f);
    // Every factor is delayed to the slowest one's latency, so a host that automates Quality never has to
    // restart the instance to learn a new latency.
    std::array<std::uint32_t, MAX_FACTOR + 1> decimation = {};
    std::uint32_t slowest = 0;
    // The latency array is indexed by the factor itself, hence MAX_FACTOR + 1 entries.
    for (std::uint32_t f : {2u, 4u, 8u}) {
        decimation[f] = measure_decimation_latency(sample_rate, f);
        slowest = std::max(slowest, decimation[f]);
    }
    for (std::uint32_t f : {2u, 4u, 8u}) {
        KELVO_CHECK(slowest - decimation[f] <= OutputStage::MAX_ALIGN, "decimators differ in latency beyond the alignment delay");
        // Each factor is padded by its shortfall against the slowest. For example, with measured
        // peaks of 10 for factor 2 and 14 for factor 8, factor 2 gets 4 samples of alignment, and
        // both then peak at 14.
        for (auto& stage : stages_) stage->set_alignment(f, slowest - decimation[f]);
    }
    // Reported latency adds the limiter's look-ahead to the shared decimation delay.
    latency_ = slowest + static_cast<std::uint32_t>(limiter_->kernel().latency());
}

std::uint32_t EngineCore::latency() const noexcept { return latency_; }

float EngineCore::layer_value(int layer, ParamId id) const noexcept { return synth(layer).state().value(id); }

namespace {

// Zeros handed to the scope sink in place of ring reads; its size also caps each sink call.
constexpr std::array<float, 256> SCOPE_SILENCE = {};

}  // namespace

Kelvo2Engine::Kelvo2Engine(float sample_rate) : core_(std::make_unique<EngineCore>(sample_rate)) {}

// Processes the skipped frames into throwaway buffers in pieces of up to 256, re-checking
// resting() before each piece, so any frames left after the engine wakes are not advanced.
void Kelvo2Engine::skip(std::uint64_t frames) noexcept {
    std::array<float, 256> left, right;
    float* channels[2] = {left.data(), right.data()};
    while (frames > 0 && core_->resting()) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, left.size()));
        process(std::span<float* const>(channels, 2), n);
        frames -= n;
    }
}

void Kelvo2Engine::note(NoteEvent event) noexcept {
    // NoteEvent::ANY becomes the -1 wildcard that end_notes takes.
    const auto wild = [](std::uint8_t v) { return v == NoteEvent::ANY ? -1 : static_cast<int>(v); };
    switch (event.tag) {
        // Velocity is clamped into 0-1 before it reaches the core.
        case NoteEvent::Tag::On: core_->note_on(event.channel(), event.key(), std::clamp(event.velocity(), 0.0f, 1.0f)); break;
        case NoteEvent::Tag::Off:
            if (event.key() == NoteEvent::ANY) {
                // Every key: a host's panic, which the pedal must not hold back.
                core_->end_notes(wild(event.channel()), -1, false);
            } else if (event.channel() == NoteEvent::ANY) {
                // A wildcard channel with a real key is sent as a note-off on each of the 16
                // channels.
                for (int ch = 0; ch < 16; ++ch) core_->note_off(ch, event.key());
            } else {
                core_->note_off(event.channel(), event.key());
            }
            break;
        case NoteEvent::Tag::Choke: core_->end_notes(wild(event.channel()), wild(event.key()), true); break;
        case NoteEvent::Tag::Bend: core_->set_pitch_bend(event.bend()); break;
        case NoteEvent::Tag::Midi: {
            const int status = event.status();
            // Channel comes from the status byte's low nibble; both data bytes are masked to 7
            // bits.
            const int channel = status & 0x0F;
            const int d1 = event.data1() & 0x7F;
            const int d2 = event.data2() & 0x7F;
            switch (status & 0xF0) {
                // Channel pressure carries its value in the first data byte.
                case 0xD0: core_->channel_pressure(channel, static_cast<float>(d1) / 127.0f); break;
                case 0xB0:
                    // Controller 64: values 64-127 hold the pedal down.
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
    // Indices below GLOBAL_FIRST + GLOBAL_COUNT are converted by kelvo_value; higher ones pass
    // unchanged, and out-of-range indices were dropped above.
    core_->set_param(i, i < GLOBAL_FIRST + GLOBAL_COUNT ? kelvo_value(i, value) : value);
}

void Kelvo2Engine::transport(const Transport& t) noexcept {
    // Only the stopped-to-playing edge restarts the synced LFO 2.
    if (t.playing && !was_playing_) core_->restart_synced_lfo2();
    was_playing_ = t.playing;
    core_->set_tempo(static_cast<float>(t.tempo_bpm));
    core_->set_transport(t.playing, t.song_pos_known ? t.song_pos_beats : std::numeric_limits<double>::quiet_NaN());
}

void Kelvo2Engine::process(std::span<float* const> channels, std::uint32_t frames) noexcept {
    // Frames are counted before the early return so the idle scope output still advances when no
    // channels are given.
    frames_since_scope_ += frames;
    if (channels.empty() || frames == 0) return;
    if (channels.size() >= 2) {
        core_->process_block(channels[0], channels[1], static_cast<int>(frames));
        return;
    }
    // Mono renders in 64-frame pieces through the adapter's stereo buffers and writes the average
    // of the two channels.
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
    // Page 0 shows Layer 1, page 1 Layer 2, any other page nothing; slots other than 0 are
    // ignored.
    const ScopeSource source = page == 0 ? ScopeSource::Layer1 : page == 1 ? ScopeSource::Layer2 : ScopeSource::None;
    // A new source restarts reading, so the first scope call sends whatever the ring still holds.
    if (source != core_->scope_source()) scope_read_ = 0;
    core_->set_scope_source(source);
}

bool Kelvo2Engine::scope(ScopeSink sink) noexcept {
    const std::uint64_t frames = frames_since_scope_;
    frames_since_scope_ = 0;
    if (core_->scope_source() == ScopeSource::None) return false;
    const std::uint64_t written = core_->scope_written();
    // Reading starts at the later of the last read position and the oldest sample the ring still
    // holds.
    std::uint64_t from = std::max(scope_read_, written > SCOPE_RING ? written - SCOPE_RING : 0);
    bool any = false;
    while (from < written) {
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(written - from, SCOPE_SILENCE.size()));
        // When every remaining sample lies within the known trailing zeros, the shared silence
        // buffer is sent instead of ring memory.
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
    // If nothing new was written, as many zeros as frames were processed since the last call are
    // sent.
    if (!any) {
        // Keep the display moving while the layer is silent or not rendered.
        for (std::uint64_t left = frames; left > 0;) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, SCOPE_SILENCE.size()));
            sink(SCOPE_SILENCE.data(), n);
            left -= n;
        }
    }
    // Returns false only when no source is shown.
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

// Reports four meters, each a pair of words; reading clears them, so each report is the peak since
// the previous call.
void Kelvo2Engine::meters(MeterSink sink) noexcept {
    MeterWords& words = core_->meter_words();
    for (std::uint32_t m = 0; m < 4; ++m) {
        const std::uint32_t a = take(words[2 * m]);
        const std::uint32_t b = take(words[2 * m + 1]);
        sink(m, a, b);
    }
}

// Word 8 holds a float's bits and is reported as value 0, then cleared.
void Kelvo2Engine::values(ValueSink sink) noexcept { sink(0, std::bit_cast<float>(take(core_->meter_words()[8]))); }

}  // namespace kelvo
