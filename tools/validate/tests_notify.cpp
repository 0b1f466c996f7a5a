// What the host is told, and what it is not bothered with: automation never needs a restart, a parameter
// that changes another one's text brings a text rescan, and the host's own loads are not reported back to
// it as unsaved changes.
#include <chrono>
#include <cstring>
#include <thread>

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

}  // namespace

std::vector<TestCase> notify_tests() {
    return {
        {"x-restart-free-automation", 2, RANDOMIZED, x_restart_free_automation,
         "automating any parameter never requests a restart"},
        {"x-text-rescan", 2, 0, x_text_rescan, "a parameter that changes other texts brings a text rescan"},
        {"x-no-dirty-on-host-load", 2, RANDOMIZED, x_no_dirty_on_host_load, "host loads are not marked dirty"},
    };
}

}  // namespace kelvo::validate
