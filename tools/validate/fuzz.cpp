// Fuzz chunks: five random configurations of rate, block sizes, buffer layout and host extensions, with
// notes, parameter and transport events, resets, re-activations and concurrent main-thread state work.
#include "validate/fuzz.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "validate/catalogue.h"

namespace kelvo::validate {

// Runs five configurations against one instance. All host choices are drawn from one Rng seeded
// with `seed`, and `scale` multiplies each configuration's sample budget. A Failure is rethrown
// prefixed with the configuration description; on success, a one-line summary of the counts is
// returned.
std::string fuzz_chunk(const std::string& path, const std::string& plugin_id, std::uint64_t seed, double scale) {
    std::uint64_t blocks_run = 0, samples_run = 0, events_sent = 0;
    double peak = 0.0;
    Rng rng(seed);
    HostCaps caps;
    // Each host capability is offered with probability 0.9, so some runs exercise the plug-in
    // without it.
    caps.tail = rng.chance(0.9);
    caps.latency = rng.chance(0.9);
    caps.state = rng.chance(0.9);
    caps.params = rng.chance(0.9);
    // MIDI and MPE are offered together or not at all.
    caps.dialects = (rng.chance(0.9) ? CLAP_NOTE_DIALECT_CLAP : 0u) |
                    (rng.chance(0.9) ? CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE : 0u);
    caps.audio_ports_rescan = rng.chance(0.9);

    auto lib = Library::load(path);
    Instance inst(*lib, plugin_id, caps);
    const AudioPorts ports = inst.audio_ports();
    const NotePorts nports = inst.note_ports();
    std::vector<clap_param_info> infos;
    // Infos are read only when the host offers params and the plug-in has the extension. Otherwise
    // infos stays empty and the main-thread text checks never run.
    if (caps.params && inst.params_ext()) infos = inst.param_infos();
    ParamFuzzer params(infos);
    if (!params.empty()) {
        InputEvents in;
        in.add_all(params.randomize_at(rng, 0));
        OutputEvents out;
        inst.params_ext()->flush(inst.plugin(), in.clap(), out.clap());
    }
    NoteGenerator notes(nports, NoteMode::Wildcard);
    notes.attach_params(infos);
    const clap_plugin_state* state = caps.state ? inst.state_ext() : nullptr;
    // Held by shared pointer so the posted save and load tasks, which capture it by value, share
    // one buffer holding the most recent successful save.
    std::shared_ptr<std::vector<std::uint8_t>> last_saved = std::make_shared<std::vector<std::uint8_t>>();

    static constexpr double RATES[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 384000};
    static constexpr std::uint32_t SIZES[] = {64, 128, 256, 512, 1024, 2048, 4096, 16384};
    for (int config = 0; config < 5; ++config) {
        SessionConfig cfg;
        cfg.in_place = rng.chance(0.5);
        cfg.use_f64 = rng.chance(0.5);
        // Rates and sizes come from the tables nine times in ten, and otherwise are arbitrary, so
        // odd rates and non-power-of-two sizes get covered.
        cfg.sample_rate = rng.chance(0.9) ? RATES[rng.uniform_int(0, 7)] : rng.uniform(1000.0, 200000.0);
        cfg.max_frames = rng.chance(0.9) ? SIZES[rng.uniform_int(0, 7)] : static_cast<std::uint32_t>(rng.uniform_int(1, 9999));
        // min_frames equals max_frames with probability 0.25, is 1 with probability 0.75 × 1/3 =
        // 0.25, and otherwise is drawn from 1..max_frames.
        cfg.min_frames = rng.chance(0.25)   ? cfg.max_frames
                         : rng.chance(1.0 / 3.0) ? 1u
                                              : static_cast<std::uint32_t>(rng.uniform_int(1, cfg.max_frames));
        const auto budget_samples = static_cast<std::int64_t>(static_cast<double>(rng.uniform_int(20000, 199999)) * scale);
        // Rounds the budget up to whole maximum-size blocks, at least one. A budget of 100000
        // samples at 4096 frames gives 25 blocks.
        std::int64_t blocks_left = std::max<std::int64_t>(1, (budget_samples + cfg.max_frames - 1) / cfg.max_frames);
        const std::string where = "configuration " + std::to_string(config) + " (" + std::to_string(cfg.sample_rate) +
                                  " Hz, blocks " + std::to_string(cfg.min_frames) + ".." + std::to_string(cfg.max_frames) +
                                  (cfg.in_place ? ", in place" : "") + (cfg.use_f64 ? ", 64-bit" : "") + ")";
        bool quiet = false;
        try {
            // The inner loop returns early on a restart request, and this loop then opens a new
            // session. blocks_left carries over, so the configuration still runs its full count.
            while (blocks_left > 0) {
                inst.host.poll();
                Processor proc(inst, ports, cfg);
                audio_session(inst, [&] {
                    proc.start();
                    inst.host.post_main([&] { notes.set_overlapping(voice_overlap(inst)); }, true);
                    while (blocks_left > 0) {
                        if (inst.host.restart_requested.load()) return;
                        --blocks_left;
                        // Block length is uniform in the range half the time; otherwise it is the
                        // maximum or the minimum, a quarter each.
                        const std::uint32_t n = rng.chance(0.5)   ? static_cast<std::uint32_t>(rng.uniform_int(cfg.min_frames, cfg.max_frames))
                                                : rng.chance(0.5) ? cfg.max_frames
                                                                  : cfg.min_frames;
                        // Quiet spells toggle rarely and send silence with no events until toggled
                        // back.
                        if (rng.chance(0.01)) quiet = !quiet;
                        if (rng.chance(0.05)) {
                            inst.plugin()->reset(inst.plugin());
                            notes.reset();
                        }
                        if (rng.chance(0.05)) proc.stop();
                        if (!quiet) {
                            proc.in.add_all(notes.generate(rng, n, -10, 200));
                            proc.in.add_all(params.generate(rng, n, -10, 200, !rng.chance(0.1)));
                            proc.free_run = rng.chance(0.1);
                            if (!proc.free_run) proc.transport.fuzz(rng);
                            if (rng.chance(0.2)) {
                                Transport mid = proc.transport;
                                mid.fuzz(rng);
                                AnyEvent e;
                                // An independently fuzzed transport is placed at a random frame
                                // inside the block, so the transport changes mid-block. n is at
                                // least 1 here, which keeps 0..n-1 valid.
                                e.transport = mid.to_event(static_cast<std::uint32_t>(rng.uniform_int(0, n - 1)));
                                proc.in.add(e);
                            }
                            proc.fill_noise(rng);
                        } else {
                            proc.fill_silence();
                        }
                        // Main-thread work that runs while process() does.
                        if (state && rng.chance(0.01)) {
                            const std::uint64_t chunk = rng.chance(0.5) ? static_cast<std::uint64_t>(rng.uniform_int(1, 64)) : 0;
                            inst.host.post_main([&inst, state, chunk, last_saved] {
                                OutputStream out(chunk);
                                if (!state->save(inst.plugin(), out.clap())) throw Failure("state save returned false");
                                *last_saved = out.bytes();
                            }, false);
                        }
                        if (state && rng.chance(0.01)) {
                            const std::uint64_t chunk = rng.chance(0.5) ? static_cast<std::uint64_t>(rng.uniform_int(1, 64)) : 0;
                            inst.host.post_main([&inst, state, chunk, last_saved] {
                                // Load is skipped until some save has succeeded, since there is
                                // nothing to restore.
                                if (last_saved->empty()) return;
                                InputStream in(*last_saved, chunk);
                                if (!state->load(inst.plugin(), in.clap())) throw Failure("state load returned false");
                            }, false);
                        }
                        if (!infos.empty() && rng.chance(0.05)) {
                            // A random parameter and an in-range value go through value_to_text,
                            // text_to_value and value_to_text again. A refusal at any step ends
                            // the check, invalid UTF-8 fails the run, and a differing second text
                            // only warns.
                            const clap_param_info info = infos[static_cast<std::size_t>(rng.uniform_int(0, static_cast<std::int64_t>(infos.size()) - 1))];
                            const double v = rng.uniform_closed(info.min_value, info.max_value);
                            inst.host.post_main([&inst, info, v] {
                                const clap_plugin_params* ext = inst.params_ext();
                                char a[256] = {}, b[256] = {};
                                double parsed = 0;
                                if (!ext->value_to_text(inst.plugin(), info.id, v, a, sizeof a)) return;
                                if (!valid_utf8(a, sizeof a)) throw Failure("value_to_text gave invalid UTF-8 for " + std::to_string(info.id));
                                if (!ext->text_to_value(inst.plugin(), info.id, a, &parsed)) return;
                                if (ext->value_to_text(inst.plugin(), info.id, parsed, b, sizeof b) && std::string(a) != b)
                                    std::fprintf(stderr, "warning: parameter %u text round trip \"%s\" -> \"%s\"\n", info.id, a, b);
                            }, false);
                        }
                        if (rng.chance(0.8)) proc.apoll();
                        // Counts the queued events before run consumes them.
                        events_sent += proc.in.size();
                        proc.run(n);
                        ++blocks_run;
                        samples_run += n;
                        peak = std::max(peak, proc.output_peak());
                    }
                });
            }
            inst.host.poll();
        } catch (const Failure& f) {
            // Adds the configuration description, so the report names the rate, block range and
            // buffer layout that failed.
            throw Failure(where + ": " + f.what());
        }
    }
    inst.host.poll();
    char summary[160];
    std::snprintf(summary, sizeof summary, "%llu blocks, %llu samples, %llu events, output peak %.3g",
                  static_cast<unsigned long long>(blocks_run), static_cast<unsigned long long>(samples_run),
                  static_cast<unsigned long long>(events_sent), peak);
    return summary;
}

}  // namespace kelvo::validate
