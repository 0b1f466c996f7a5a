// What the host is told, and what it is not bothered with: automation never needs a restart, a parameter
// that changes another one's text brings a text rescan, and the host's own loads are not reported back to
// it as unsaved changes.
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

#include "validate/catalogue.h"

namespace kelvo::validate {
namespace {

std::vector<std::string> texts(const Instance& inst, const std::vector<clap_param_info>& infos,
                               const ParamValues& values) {
    const auto* params = inst.params_ext();
    std::vector<std::string> out;
    out.reserve(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
        char text[256] = {};
        if (!params->value_to_text(inst.plugin(), infos[i].id, values[i], text, sizeof text)) text[0] = 0;
        out.emplace_back(text);
    }
    return out;
}

// Every automatable parameter through its minimum, maximum and default while processing: a setting whose
// latency differs would need a restart, which drops every voice in the host.
void x_restart_free_automation(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto infos = require_params(inst);
    NoteGenerator notes(inst.note_ports());
    Rng rng(ctx.seed);
    SessionConfig config;
    config.max_frames = 64;
    Processor proc(inst, inst.audio_ports(), config);
    std::string moved;
    audio_session(inst, [&] {
        proc.run(64);
        inst.host.restart_requested = false;  // the first activation may settle; automation may not
        for (const auto& info : infos) {
            if (!(info.flags & CLAP_PARAM_IS_AUTOMATABLE) || (info.flags & CLAP_PARAM_IS_READONLY)) continue;
            for (double v : {info.min_value, info.max_value, info.default_value}) {
                proc.in.add(param_value_event(info, v, 0, false));
                note_block(proc, notes, rng, 64, -4, 4);
                if (inst.host.restart_requested.load() && moved.empty()) moved = info.name;
            }
        }
    });
    if (!moved.empty()) throw Failure("automating \"" + moved + "\" made the plug-in request a restart");
    settle(inst, ctx);
}

// Each stepped parameter moved, inactive through flush and active through process: when another
// parameter's text at its unchanged value differs afterwards, the host must have been asked to rescan texts.
void x_text_rescan(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto infos = require_params(inst);
    int checked = 0;
    for (std::size_t k = 0; k < infos.size(); ++k) {
        const clap_param_info& info = infos[k];
        if (!(info.flags & CLAP_PARAM_IS_STEPPED) || (info.flags & CLAP_PARAM_IS_READONLY)) continue;
        const ParamValues before_values = inst.param_values(infos);
        const double other = before_values[k] == info.max_value ? info.min_value : info.max_value;
        const auto before = texts(inst, infos, before_values);
        inst.host.take_param_rescans();
        flush_events(inst, {param_value_event(info, other, 0, false)});
        inst.host.poll();
        const std::uint32_t rescans = inst.host.take_param_rescans();
        const auto after = texts(inst, infos, before_values);
        bool text_moved = false;
        for (std::size_t i = 0; i < infos.size(); ++i)
            if (i != k && before[i] != after[i]) text_moved = true;
        if (!text_moved) {
            flush_events(inst, {param_value_event(info, before_values[k], 0, false)});
            inst.host.poll();
            continue;
        }
        ++checked;
        if (!(rescans & CLAP_PARAM_RESCAN_TEXT))
            throw Failure(std::string("moving \"") + info.name + "\" changed other parameters' texts without a "
                          "params.rescan(CLAP_PARAM_RESCAN_TEXT)");
        // Back again, from the audio thread: the request reaches the main thread through on_main_thread.
        Processor proc(inst, inst.audio_ports(), {});
        audio_session(inst, [&] {
            proc.run(64);
            inst.host.take_param_rescans();
            proc.in.add(param_value_event(info, before_values[k], 0, false));
            proc.run(64);
            for (int i = 0; i < 50 && !(inst.host.take_param_rescans() & CLAP_PARAM_RESCAN_TEXT); ++i) {
                if (i == 49)
                    throw Failure(std::string("\"") + info.name + "\" automated while processing changed texts without "
                                  "a params.rescan(CLAP_PARAM_RESCAN_TEXT)");
                proc.apoll();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    settle(inst, ctx);
    ctx.note = std::to_string(checked) + " parameters change other parameters' texts";
}

// The host's own state and preset loads change what a saved state holds, but the host made them: no
// state.mark_dirty, or a freshly opened project would read as modified.
void x_no_dirty_on_host_load(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto infos = require_params(inst);
    if (!inst.state_ext()) throw Skipped("the plug-in does not implement clap.state");
    Rng rng(ctx.seed);
    flush_events(inst, ParamFuzzer(infos).randomize_at(rng, 0));
    const auto blob = save_state(inst);
    inst.host.poll();
    const int before = inst.host.dirty_marks.load();
    load_state(inst, blob);
    NoteGenerator notes(inst.note_ports());
    Processor proc(inst, inst.audio_ports(), {});
    audio_session(inst, [&] {
        for (int b = 0; b < 8; ++b) note_block(proc, notes, rng, 512, -4, 16);
    });
    load_state(inst, blob);
    inst.host.poll();
    if (inst.host.dirty_marks.load() != before)
        throw Failure("state.mark_dirty after the host's own state load and a session");
    settle(inst, ctx);
}

// Two instances hear the same notes, one over every block and one from a host that honours
// CLAP_PROCESS_SLEEP: while it sleeps no block is processed (the steady time moves on) until the next event.
// Every block the sleeping host skips must be silent in the other instance, and every block it processes must
// equal the other's bit for bit, so sleeping changes nothing a listener could hear. The default sound must
// also fall asleep once its notes have ended.
void x_sleep_continuity(TestContext& ctx) {
    auto lib = load(ctx);
    for (const bool fuzzed : {false, true}) {
        Instance awake(*lib, ctx.plugin_id, HostCaps{});
        Instance sleepy(*lib, ctx.plugin_id, HostCaps{});
        const auto infos = require_params(awake);
        Rng patch_rng(ctx.seed ^ 0x51ee9);
        if (fuzzed) {
            const auto values = ParamFuzzer(infos).randomize_at(patch_rng, 0);
            flush_events(awake, values);
            flush_events(sleepy, values);
        }
        constexpr std::uint32_t FRAMES = 256;
        SessionConfig config;
        config.sample_rate = 48000.0;
        config.max_frames = FRAMES;
        // The plan: (block, key, on) note events; silences of random length between short phrases.
        Rng rng(ctx.seed);
        std::vector<std::tuple<int, int, bool>> plan;
        int block = 2;
        for (int phrase = 0; phrase < 5; ++phrase) {
            const int key = static_cast<int>(rng.uniform_int(40, 80));
            plan.emplace_back(block, key, true);
            block += static_cast<int>(rng.uniform_int(2, 20));
            plan.emplace_back(block, key, false);
            block += static_cast<int>(rng.uniform_int(60, 400));
        }
        const int total = block;
        const auto events_at = [&](int b, InputEvents& in) {
            for (const auto& [at, key, on] : plan) {
                if (at != b) continue;
                AnyEvent e = make_header(on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF, sizeof(clap_event_note), 0);
                e.note.note_id = -1;
                e.note.port_index = 0;
                e.note.channel = 0;
                e.note.key = static_cast<std::int16_t>(key);
                e.note.velocity = 0.8;
                in.add(e);
            }
        };
        std::vector<std::vector<double>> heard(static_cast<std::size_t>(total));
        Processor a(awake, awake.audio_ports(), config);
        audio_session(awake, [&] {
            for (int b = 0; b < total; ++b) {
                events_at(b, a.in);
                a.run(FRAMES);
                for (std::uint32_t i = 0; i < FRAMES; ++i)
                    for (std::uint32_t ch = 0; ch < 2; ++ch) heard[static_cast<std::size_t>(b)].push_back(a.output_sample(0, ch, i));
            }
        });
        int slept = 0;
        std::string problem;
        Processor s(sleepy, sleepy.audio_ports(), config);
        audio_session(sleepy, [&] {
            bool asleep = false;
            for (int b = 0; b < total && problem.empty(); ++b) {
                events_at(b, s.in);
                const auto& want = heard[static_cast<std::size_t>(b)];
                if (asleep && s.in.empty()) {
                    s.transport.advance(FRAMES, config.sample_rate);
                    for (double v : want)
                        if (v != 0.0) problem = "block " + std::to_string(b) + " sounds in the host that kept processing, "
                                                "but the plug-in had asked to sleep";
                    continue;
                }
                s.run(FRAMES);
                std::size_t k = 0;
                for (std::uint32_t i = 0; i < FRAMES && problem.empty(); ++i)
                    for (std::uint32_t ch = 0; ch < 2; ++ch, ++k)
                        if (s.output_sample(0, ch, i) != want[k])
                            problem = "block " + std::to_string(b) + " after waking differs from the same block "
                                      "processed without sleeping (sample " + std::to_string(i) + ")";
                asleep = s.last_status == CLAP_PROCESS_SLEEP;
                slept += asleep ? 1 : 0;
            }
        });
        if (!problem.empty()) throw Failure(std::string(fuzzed ? "random patch: " : "default sound: ") + problem);
        if (!fuzzed && slept == 0) throw Failure("the default sound never returned CLAP_PROCESS_SLEEP after its notes ended");
        settle(awake, ctx);
        settle(sleepy, ctx);
    }
}

}  // namespace

std::vector<TestCase> notify_tests() {
    return {
        {"x-restart-free-automation", 2, RANDOMIZED, x_restart_free_automation,
         "automating any parameter never requests a restart"},
        {"x-text-rescan", 2, 0, x_text_rescan, "a parameter that changes other texts brings a text rescan"},
        {"x-no-dirty-on-host-load", 2, RANDOMIZED, x_no_dirty_on_host_load, "host loads are not marked dirty"},
        {"x-sleep-continuity", 2, RANDOMIZED, x_sleep_continuity, "sleeping while silent changes no sample"},
    };
}

}  // namespace kelvo::validate
