// Audio sessions and the process call with all its per-block checks; audio thread unless noted.
#include "validate/session.h"

#include <pthread.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

#include "validate/result.h"
#include "validate/rng.h"

namespace kelvo::validate {
namespace {

// Bit patterns written into every output sample not shared with an input; a sample still holding
// one after process was never written by the plug-in.
constexpr std::uint32_t SENTINEL_32 = 0x7FC01234u;
constexpr std::uint64_t SENTINEL_64 = 0x7FF8123456781234ull;

// Location text for per-sample failure messages.
std::string where(int block, const char* dir, std::size_t port, std::uint32_t ch, std::uint32_t i) {
    return "block " + std::to_string(block) + ", " + dir + " port " + std::to_string(port) + ", channel " +
           std::to_string(ch) + ", sample " + std::to_string(i);
}

// Unwinds the lifecycle in order: processing is stopped first on the calling thread, then
// deactivate runs through post_main on the main thread. Each step runs only from its matching
// state, so a session that never started is left alone.
void close_session(Instance& inst) {
    Host& h = inst.host;
    const clap_plugin* p = inst.plugin();
    if (h.lifecycle.load() == Lifecycle::Processing) {
        p->stop_processing(p);
        h.lifecycle = Lifecycle::Activated;
    }
    if (h.lifecycle.load() == Lifecycle::Activated) {
        h.post_main(
            [&] {
                p->deactivate(p);
                h.lifecycle = Lifecycle::Deactivated;
            },
            true);
    }
}

}  // namespace

// Optional hooks called immediately around the plug-in's process call, so whatever they bracket
// covers only the plug-in's own work; both are null by default.
void (*Processor::before_process)() = nullptr;
void (*Processor::after_process)() = nullptr;

// Runs body on a new thread registered as the host's audio thread while this thread serves
// main-thread requests until done is set. The session is closed even when body throws; an
// exception from closing is kept only if body did not throw. The error is rethrown after join, and
// pending callbacks run only on success.
void audio_session(Instance& instance, const std::function<void()>& body) {
    std::atomic<bool> done{false};
    std::exception_ptr error;
    std::thread audio([&] {
        pthread_setname_np(pthread_self(), "audio");
        instance.host.set_audio_thread(std::this_thread::get_id());
        try {
            body();
        } catch (...) {
            error = std::current_exception();
        }
        try {
            close_session(instance);
        } catch (...) {
            if (!error) error = std::current_exception();
        }
        done = true;
    });
    instance.host.serve_main_until(done);
    audio.join();
    instance.host.set_audio_thread({});
    if (error) std::rethrow_exception(error);
    instance.host.run_callbacks();
}

Processor::Processor(Instance& instance, const AudioPorts& ports, const SessionConfig& cfg)
    : config(cfg), instance_(instance), ports_(ports) {
    // Output o shares the buffers of input pairs[o] in place; -1, every entry when in_place is
    // off, gives the output its own buffer.
    const std::vector<int> pairs = cfg.in_place ? in_place_pairs(ports) : std::vector<int>(ports.outputs.size(), -1);
    // Storage is channel-major with max_frames samples per channel: 2 channels at 512 frames give
    // 1024 samples, channel 1 starting at 512. A port is 64-bit only if the config asks for it and
    // the port supports it.
    const auto make = [&](const clap_audio_port_info& info) {
        PortBuffer b;
        b.channels = info.channel_count;
        b.wide = cfg.use_f64 && (info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS);
        if (b.wide)
            b.f64.assign(std::size_t{b.channels} * cfg.max_frames, 0.0);
        else
            b.f32.assign(std::size_t{b.channels} * cfg.max_frames, 0.0f);
        return b;
    };
    for (const auto& info : ports.inputs) inputs_.push_back(make(info));
    for (std::size_t o = 0; o < ports.outputs.size(); ++o) {
        outputs_.push_back(make(ports.outputs[o]));
        outputs_.back().shared_with = pairs[o];
    }
    // Inputs start with no channel declared constant; every output is checked until output_active
    // says otherwise.
    input_masks_.assign(inputs_.size(), 0);
    output_active.assign(outputs_.size(), true);
}

void Processor::fill_noise(Rng& rng) {
    for (std::size_t p = 0; p < inputs_.size(); ++p) {
        auto& b = inputs_[p];
        // x*2-1 maps a draw in [0, 1) into [-1, 1); the mask is cleared because noise is not
        // constant.
        for (auto& s : b.f32) s = rng.unit_f32() * 2.0f - 1.0f;
        for (auto& s : b.f64) s = rng.unit() * 2.0 - 1.0;
        input_masks_[p] = 0;
    }
}

void Processor::fill_silence() {
    for (std::size_t p = 0; p < inputs_.size(); ++p) {
        auto& b = inputs_[p];
        std::fill(b.f32.begin(), b.f32.end(), 0.0f);
        std::fill(b.f64.begin(), b.f64.end(), 0.0);
        // All bits set declares every channel constant, which silence is.
        input_masks_[p] = ~std::uint64_t{0};
    }
}

void Processor::scale_inputs(float gain) {
    for (auto& b : inputs_) {
        for (auto& s : b.f32) s *= gain;
        for (auto& s : b.f64) s *= gain;
    }
}

void Processor::apoll() {
    Host& h = instance_.host;
    // Callbacks the plug-in asked for are posted to the main thread and run there.
    if (h.callback_requested.load()) h.post_main([&h] { h.run_callbacks(); }, false);
}

void Processor::ensure_active() {
    Host& h = instance_.host;
    const clap_plugin* p = instance_.plugin();
    // A pending restart request forces a full stop and a fresh activation before the next block.
    if (h.restart_requested.load() && h.lifecycle.load() != Lifecycle::Deactivated) stop();
    activate();
    if (h.lifecycle.load() == Lifecycle::Activated) {
        if (!p->start_processing(p)) throw Failure("start_processing returned false");
        h.lifecycle = Lifecycle::Processing;
    }
}

void Processor::activate() {
    Host& h = instance_.host;
    const clap_plugin* p = instance_.plugin();
    if (h.lifecycle.load() == Lifecycle::Deactivated) {
        h.post_main(
            [&] {
                // Clearing restart_requested before each activate means only a request made during
                // that call forces another round; in_activate is set exactly around the call. A
                // plug-in that asks again every time is deactivated and retried, failing on the
                // 10th attempt.
                for (int attempt = 1;; ++attempt) {
                    h.restart_requested = false;
                    h.lifecycle = Lifecycle::Activating;
                    h.in_activate = true;
                    const bool ok = p->activate(p, config.sample_rate, config.min_frames, config.max_frames);
                    h.in_activate = false;
                    if (!ok) {
                        h.lifecycle = Lifecycle::Deactivated;
                        throw Failure("activate(" + std::to_string(config.sample_rate) + ", " +
                                      std::to_string(config.min_frames) + ", " + std::to_string(config.max_frames) +
                                      ") returned false");
                    }
                    h.lifecycle = Lifecycle::Activated;
                    if (!h.restart_requested.load()) break;
                    if (attempt == 10) throw Failure("the plug-in is stuck in an activate/request_restart loop");
                    p->deactivate(p);
                    h.lifecycle = Lifecycle::Deactivated;
                }
            },
            true);
    }
}

void Processor::stop() {
    close_session(instance_);
}

// Rebuilds the channel pointer arrays and clap_audio_buffer structs for each block. Channel ch
// points at offset ch*max_frames, the layout sample() reads; max(1u, ...) only guards the division
// for a port without channels.
void Processor::prepare_buffers(std::uint32_t frames) {
    (void)frames;
    const auto build = [](PortBuffer& b, clap_audio_buffer& cb) {
        b.ptr32.clear();
        b.ptr64.clear();
        for (std::uint32_t ch = 0; ch < b.channels; ++ch) {
            if (b.wide)
                b.ptr64.push_back(b.f64.data() + std::size_t{ch} * (b.f64.size() / std::max(1u, b.channels)));
            else
                b.ptr32.push_back(b.f32.data() + std::size_t{ch} * (b.f32.size() / std::max(1u, b.channels)));
        }
        cb.data32 = b.wide ? nullptr : b.ptr32.data();
        cb.data64 = b.wide ? b.ptr64.data() : nullptr;
        cb.channel_count = b.channels;
        cb.latency = 0;
        cb.constant_mask = 0;
    };
    in_bufs_.assign(inputs_.size(), clap_audio_buffer{});
    out_bufs_.assign(outputs_.size(), clap_audio_buffer{});
    for (std::size_t p = 0; p < inputs_.size(); ++p) {
        build(inputs_[p], in_bufs_[p]);
        // Inputs carry the constant mask set by fill_noise or fill_silence.
        in_bufs_[p].constant_mask = input_masks_[p];
    }
    for (std::size_t p = 0; p < outputs_.size(); ++p) {
        PortBuffer& b = outputs_[p];
        if (b.shared_with >= 0) {
            // In place: the output port writes over its paired input's buffers.
            out_bufs_[p] = in_bufs_[b.shared_with];
            // The host declares nothing constant on an output; the plug-in may set bits there
            // itself.
            out_bufs_[p].constant_mask = 0;
            continue;
        }
        // The sentinel fills the whole capacity, not just frames, so check_outputs can detect both
        // unwritten samples and writes beyond the block.
        std::fill(b.f32.begin(), b.f32.end(), std::bit_cast<float>(SENTINEL_32));
        std::fill(b.f64.begin(), b.f64.end(), std::bit_cast<double>(SENTINEL_64));
        build(b, out_bufs_[p]);
    }
}

double Processor::sample(const PortBuffer& b, std::uint32_t ch, std::uint32_t i) const {
    if (b.wide) return b.f64[std::size_t{ch} * config.max_frames + i];
    return b.f32[std::size_t{ch} * config.max_frames + i];
}

// Quiet means half the spread of absolute values is under 0.001, NaNs skipped: samples 0.2 and
// 0.21 give 0.005, not quiet, while a constant 0.5 gives 0. With no finite sample or zero frames,
// lo stays infinite and hi zero, which counts as quiet.
bool Processor::channel_quiet(const PortBuffer& b, std::uint32_t ch, std::uint32_t frames) const {
    double lo = INFINITY, hi = 0.0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double a = std::fabs(sample(b, ch, i));
        if (std::isnan(a)) continue;
        lo = std::min(lo, a);
        hi = std::max(hi, a);
    }
    if (hi == 0.0 && lo == INFINITY) return true;
    return (hi - lo) / 2.0 < 0.001;  // -60 dBFS; DC is ignored
}


void Processor::run(std::uint32_t frames) {
    // Sizes outside 1..max_frames are refused before anything reaches the plug-in.
    if (frames < 1 || frames > config.max_frames)
        throw Failure("host bug: block of " + std::to_string(frames) + " frames for capacity " +
                      std::to_string(config.max_frames));
    ensure_active();
    Host& h = instance_.host;
    const clap_plugin* p = instance_.plugin();
    out.clear();
    prepare_buffers(frames);
    // Deep copies of the port buffers with their pointer arrays, and of the clap_audio_buffer
    // structs, taken after the sentinel fill so check_outputs can compare what the plug-in left
    // against them.
    snapshot_in_ = inputs_;
    snapshot_out_ = outputs_;
    const std::vector<clap_audio_buffer> in_copy = in_bufs_, out_copy = out_bufs_;

    clap_event_transport transport_event = transport.to_event(0);
    clap_process proc;
    // steady_time is -1 when the transport has no sample position.
    proc.steady_time = transport.has_sample_pos ? transport.sample_pos : -1;
    proc.frames_count = frames;
    // Free-run mode passes no transport at all.
    proc.transport = free_run ? nullptr : &transport_event;
    proc.audio_inputs = in_bufs_.data();
    proc.audio_outputs = out_bufs_.data();
    proc.audio_inputs_count = static_cast<std::uint32_t>(in_bufs_.size());
    proc.audio_outputs_count = static_cast<std::uint32_t>(out_bufs_.size());
    proc.in_events = in.clap();
    proc.out_events = out.clap();

    // in_process is raised only for the duration of the plug-in call.
    h.in_process = true;
    if (before_process) before_process();
    last_status = p->process(p, &proc);
    if (after_process) after_process();
    h.in_process = false;
    last_frames_ = frames;

    const std::string b = "block " + std::to_string(block);
    if (last_status == CLAP_PROCESS_ERROR) throw Failure(b + ": process returned CLAP_PROCESS_ERROR");
    // Any status outside CONTINUE..SLEEP is rejected as unknown.
    if (last_status < CLAP_PROCESS_CONTINUE || last_status > CLAP_PROCESS_SLEEP)
        throw Failure(b + ": process returned unknown status " + std::to_string(last_status));

    // Input events are cleared so each is delivered once; the transport advances before the
    // checks, so it moves even when a check then throws.
    in.clear();
    transport.advance(frames, config.sample_rate);
    check_outputs(frames, in_copy, out_copy);
    // block advances only after the checks pass, so failures name the block that failed.
    ++block;
}

void Processor::check_outputs(std::uint32_t frames, const std::vector<clap_audio_buffer>& in_copy,
                              const std::vector<clap_audio_buffer>& out_copy) {
    const std::string b = "block " + std::to_string(block);
    // Input structs must come back identical in every field; for outputs, constant_mask and
    // latency are left out of the comparison, since the plug-in may set the output mask.
    for (std::size_t p = 0; p < in_bufs_.size(); ++p) {
        const auto& now = in_bufs_[p];
        const auto& was = in_copy[p];
        if (now.data32 != was.data32 || now.data64 != was.data64 || now.channel_count != was.channel_count ||
            now.constant_mask != was.constant_mask || now.latency != was.latency)
            throw Failure(b + ": the plug-in modified input clap_audio_buffer " + std::to_string(p));
        const auto& buf = inputs_[p];
        // Channel pointer arrays are compared with the snapshot taken in run before process.
        if ((buf.wide ? buf.ptr64.size() : buf.ptr32.size()) != buf.channels ||
            (!buf.wide && buf.ptr32 != snapshot_in_[p].ptr32) || (buf.wide && buf.ptr64 != snapshot_in_[p].ptr64))
            throw Failure(b + ": the plug-in modified the channel pointer array of input port " + std::to_string(p));
    }
    for (std::size_t p = 0; p < out_bufs_.size(); ++p) {
        const auto& now = out_bufs_[p];
        const auto& was = out_copy[p];
        if (now.data32 != was.data32 || now.data64 != was.data64 || now.channel_count != was.channel_count)
            throw Failure(b + ": the plug-in modified output clap_audio_buffer " + std::to_string(p));
        const auto& buf = outputs_[p];
        if (buf.shared_with < 0 &&
            ((!buf.wide && buf.ptr32 != snapshot_out_[p].ptr32) || (buf.wide && buf.ptr64 != snapshot_out_[p].ptr64)))
            throw Failure(b + ": the plug-in modified the channel pointer array of output port " + std::to_string(p));
    }
    // C1: input-only buffers stay untouched.
    for (std::size_t p = 0; p < inputs_.size(); ++p) {
        bool shared = false;
        // An input paired with an output is written in place and is exempt here.
        for (const auto& o : outputs_) shared |= o.shared_with == static_cast<int>(p);
        if (shared) continue;
        const auto& f64 = inputs_[p].f64;
        // Doubles are compared bit for bit with memcmp; floats through vector equality.
        if (inputs_[p].f32 != snapshot_in_[p].f32 ||
            (!f64.empty() && std::memcmp(f64.data(), snapshot_in_[p].f64.data(), f64.size() * sizeof(double))))
            throw Failure(b + ": the plug-in has overwritten input buffer " + std::to_string(p));
    }
    for (std::size_t p = 0; p < outputs_.size(); ++p) {
        if (!output_active[p]) continue;
        // In place, the output's samples live in the paired input buffer, and the snapshot to
        // compare against is that input's.
        const PortBuffer& buf = outputs_[p].shared_with >= 0 ? inputs_[outputs_[p].shared_with] : outputs_[p];
        const PortBuffer& snap =
            outputs_[p].shared_with >= 0 ? snapshot_in_[outputs_[p].shared_with] : snapshot_out_[p];
        const std::uint64_t mask = out_bufs_[p].constant_mask;
        for (std::uint32_t ch = 0; ch < buf.channels; ++ch) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                const std::size_t k = std::size_t{ch} * config.max_frames + i;
                const double v = sample(buf, ch, i);
                const bool sentinel = buf.wide ? std::bit_cast<std::uint64_t>(buf.f64[k]) == SENTINEL_64
                                               : std::bit_cast<std::uint32_t>(buf.f32[k]) == SENTINEL_32;
                // The sentinel test applies only to own buffers; shared ones start out holding
                // input data.
                if (sentinel && outputs_[p].shared_with < 0)
                    throw Failure(where(block, "output", p, ch, i) + ": left unwritten (sentinel NaN)");
                if (!std::isfinite(v))
                    throw Failure(where(block, "output", p, ch, i) + ": non-finite sample " + std::to_string(v));
                const bool subnormal = buf.wide ? std::fpclassify(v) == FP_SUBNORMAL
                                                : std::fpclassify(static_cast<float>(v)) == FP_SUBNORMAL;
                if (subnormal && !config.allow_subnormals)
                    throw Failure(where(block, "output", p, ch, i) + ": subnormal sample");
            }
            // Samples between frames and max_frames must be bit-identical to the snapshot: the
            // sentinel for an own buffer, the untouched input for a shared one.
            for (std::uint32_t i = frames; i < config.max_frames; ++i) {
                const std::size_t k = std::size_t{ch} * config.max_frames + i;
                const bool same = buf.wide ? std::bit_cast<std::uint64_t>(buf.f64[k]) ==
                                                 std::bit_cast<std::uint64_t>(snap.f64[k])
                                           : std::bit_cast<std::uint32_t>(buf.f32[k]) ==
                                                 std::bit_cast<std::uint32_t>(snap.f32[k]);
                if (!same)
                    throw Failure(where(block, "output", p, ch, i) +
                                  ": overwritten a sample beyond the current processing block size " +
                                  std::to_string(frames));
            }
            // Only the first 64 channels have mask bits; a set bit requires a quiet channel.
            if (ch < 64 && (mask >> ch & 1) && !channel_quiet(buf, ch, frames))
                throw Failure(b + ", output port " + std::to_string(p) + ", channel " + std::to_string(ch) +
                              ": constant_mask bit set but the channel is not quiet");
        }
    }
    // C5: output events ordered, inside the block, and never a transport event.
    std::uint32_t last_time = 0;
    // Event times must not decrease and must fall inside the block; each event that passes is
    // handed to the host's gesture tracking.
    for (std::size_t k = 0; k < out.events().size(); ++k) {
        const clap_event_header& e = out.events()[k].header;
        if (e.time < last_time)
            throw Failure(b + ": output event " + std::to_string(k) + " at time " + std::to_string(e.time) +
                          " comes after one at time " + std::to_string(last_time));
        if (e.time >= frames)
            throw Failure(b + ": output event " + std::to_string(k) + " at time " + std::to_string(e.time) +
                          " lies beyond the block of " + std::to_string(frames));
        if (e.space_id == CLAP_CORE_EVENT_SPACE_ID && e.type == CLAP_EVENT_TRANSPORT)
            throw Failure(b + ": the plug-in sent a transport event");
        last_time = e.time;
        instance_.host.track_gestures(e);
    }
}

// Covers every port, inactive ones included, over the last block's frame count.
bool Processor::outputs_quiet() const {
    for (std::size_t p = 0; p < outputs_.size(); ++p) {
        const PortBuffer& buf = outputs_[p].shared_with >= 0 ? inputs_[outputs_[p].shared_with] : outputs_[p];
        for (std::uint32_t ch = 0; ch < buf.channels; ++ch)
            if (!channel_quiet(buf, ch, last_frames_)) return false;
    }
    return true;
}

double Processor::output_peak() const {
    double peak = 0.0;
    for (std::size_t p = 0; p < outputs_.size(); ++p) {
        const PortBuffer& buf = outputs_[p].shared_with >= 0 ? inputs_[outputs_[p].shared_with] : outputs_[p];
        for (std::uint32_t ch = 0; ch < buf.channels; ++ch)
            for (std::uint32_t i = 0; i < last_frames_; ++i) peak = std::max(peak, std::fabs(sample(buf, ch, i)));
    }
    return peak;
}

bool Processor::all_outputs_constant() const {
    for (std::size_t p = 0; p < outputs_.size(); ++p) {
        const std::uint32_t n = out_bufs_[p].channel_count;
        // Bits for the port's channels: 2 channels want 0b11; 64 or more take all bits, avoiding a
        // shift by 64.
        const std::uint64_t want = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        if ((out_bufs_[p].constant_mask & want) != want) return false;
    }
    return true;
}

}  // namespace kelvo::validate
