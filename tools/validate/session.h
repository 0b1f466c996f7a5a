// Audio sessions and the process call with all its per-block checks. A session runs on a new thread
// (the audio thread) while the main thread serves the tasks it posts.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "validate/events.h"
#include "validate/library.h"

namespace kelvo::validate {

class Rng;

struct SessionConfig {
    double sample_rate = 44100.0;
    std::uint32_t max_frames = 512;  // buffer capacity
    std::uint32_t min_frames = 1;
    bool in_place = false;
    bool use_f64 = false;           // 64-bit buffers for ports that support them
    bool allow_subnormals = false;  // only the denormal input test
};

// Runs `body` on a fresh audio thread; the calling (main) thread serves posted tasks until it ends.
// Whatever state the body leaves, the session is closed the CLAP way: stop_processing on the audio
// thread, deactivate on the main thread. A Failure thrown by the body is rethrown here.
void audio_session(Instance& instance, const std::function<void()>& body);

class Processor {
public:
    Processor(Instance& instance, const AudioPorts& ports, const SessionConfig& config);

    // audio thread
    void run(std::uint32_t frames);  // activate / start as needed, process, check
    void start() { ensure_active(); }
    void activate();  // activation alone, posted to the main thread (or run there directly)
    void scale_inputs(float gain);
    void apoll();                    // main-thread callbacks, run concurrently with processing
    void fill_noise(Rng& rng);
    void fill_silence();
    void stop();  // stop_processing + deactivate; the next run re-activates
    bool outputs_quiet() const;
    double output_peak() const;  // largest absolute output sample of the last block
    bool all_outputs_constant() const;
    // Sample i of channel ch of output port `port` after the last block.
    double output_sample(std::size_t port, std::uint32_t ch, std::uint32_t i) const {
        return sample(outputs_[port], ch, i);
    }

    // Hooks around the plug-in's process() call (the real-time audit installs them).
    static void (*before_process)();
    static void (*after_process)();

    InputEvents in;
    OutputEvents out;
    Transport transport;
    bool free_run = false;  // transport pointer NULL
    clap_process_status last_status = CLAP_PROCESS_CONTINUE;
    int block = 0;
    std::vector<bool> output_active;  // inactive ports are exempt from the output checks
    SessionConfig config;

private:
    struct PortBuffer {
        std::vector<float> f32;
        std::vector<double> f64;
        std::vector<float*> ptr32;
        std::vector<double*> ptr64;
        std::uint32_t channels = 0;
        bool wide = false;
        int shared_with = -1;  // output: index of the paired input port
    };
    void ensure_active();
    void prepare_buffers(std::uint32_t frames);
    void check_outputs(std::uint32_t frames, const std::vector<clap_audio_buffer>& in_copy,
                       const std::vector<clap_audio_buffer>& out_copy);
    double sample(const PortBuffer& b, std::uint32_t ch, std::uint32_t i) const;
    bool channel_quiet(const PortBuffer& b, std::uint32_t ch, std::uint32_t frames) const;

    Instance& instance_;
    AudioPorts ports_;
    std::vector<PortBuffer> inputs_, outputs_;
    std::vector<PortBuffer> snapshot_in_, snapshot_out_;
    std::vector<std::uint64_t> input_masks_;
    std::vector<clap_audio_buffer> in_bufs_, out_bufs_;
    std::uint32_t last_frames_ = 0;
};

}  // namespace kelvo::validate
