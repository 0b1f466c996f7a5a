// Library, descriptor, audio-processing and layout tests.
#include <dlfcn.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <set>

#include "validate/catalogue.h"

namespace kelvo::validate {
namespace {

// ---- library tests ----
void query_nonexistent_factory(TestContext& ctx) {
    auto lib = load(ctx);
    // The ids come from an Rng seeded with ctx.seed, so a given seed always probes the same ten
    // ids.
    Rng rng(ctx.seed);
    for (int i = 0; i < 10; ++i) {
        const std::string id = "foo-factory-" + std::to_string(rng.next_u64());
        if (lib->entry().get_factory(id.c_str()))
            throw Failure("get_factory(\"" + id + "\") returned a factory for an id nobody defines");
    }
}

void create_id_with_trailing_garbage(TestContext& ctx) {
    auto lib = load(ctx);
    const auto descs = lib->metadata();
    if (descs.empty()) throw Skipped("the library has no plug-ins");
    std::set<std::string> ids;
    for (const auto& d : descs) ids.insert(d.id);
    std::string id;
    // Appends "x1", "x2" and so on to the first plug-in's id and stops at the first candidate that
    // no plug-in in the library uses, up to k = 100.
    for (int k = 1; k <= 100; ++k) {
        id = descs[0].id + "x" + std::to_string(k);
        if (!ids.count(id)) break;
    }
    Host host{HostCaps{}};
    const clap_plugin_factory* f = lib->factory();
    // A null result is the pass; any instance means the factory matched only a prefix of the id.
    const clap_plugin* p = f->create_plugin(f, host.clap(), id.c_str());
    if (p) {
        p->destroy(p);
        throw Failure("create_plugin(\"" + id + "\") returned an instance for an id that is not the plug-in's");
    }
}

// Passes if the load returns. RTLD_NOW makes the dynamic loader resolve every undefined symbol at
// load time, so a missing symbol surfaces here rather than at first call.
void scan_rtld_now(TestContext& ctx) { Library::load(ctx.path, RTLD_LOCAL | RTLD_NOW); }

void scan_time(TestContext& ctx) {
    const auto t0 = std::chrono::steady_clock::now();
    {
        auto lib = load(ctx);
        lib->metadata();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Going over 100 ms only warns; the note with the measured time is set either way.
    if (ms > 100.0) ctx.warn("scanning took " + std::to_string(ms) + " ms (more than 100 ms)");
    ctx.note = "scan took " + std::to_string(ms) + " ms";
}

// ---- descriptor tests ----
void descriptor_consistency(TestContext& ctx) {
    auto lib = load(ctx);
    for (const auto& d : lib->metadata()) {
        // Each plug-in gets its own host, and that host learns the plug-in through set_plugin
        // before any descriptor field is read.
        Host host{HostCaps{}};
        const clap_plugin_factory* f = lib->factory();
        const clap_plugin* p = f->create_plugin(f, host.clap(), d.id.c_str());
        if (!p) throw Failure("create_plugin returned null for " + d.id);
        host.set_plugin(p);
        std::string error;
        const clap_plugin_descriptor* pd = p->desc;
        // Records only the first differing field; later calls do nothing once error is set, and
        // null fields compare as "".
        const auto same = [&](const char* a, const std::string& b, const char* field) {
            if (error.empty() && std::string(a ? a : "") != b) error = std::string("plugin->desc.") + field + " differs";
        };
        if (!pd) {
            error = "plugin->desc is null";
        } else {
            same(pd->id, d.id, "id");
            same(pd->name, d.name, "name");
            same(pd->vendor, d.vendor, "vendor");
            same(pd->url, d.url, "url");
            same(pd->manual_url, d.manual_url, "manual_url");
            same(pd->support_url, d.support_url, "support_url");
            same(pd->version, d.version, "version");
            same(pd->description, d.description, "description");
            std::vector<std::string> features;
            // The features array ends at a null entry, and a null array gives an empty list. Order
            // matters in the comparison below.
            for (const char* const* q = pd->features; q && *q; ++q) features.emplace_back(*q);
            if (error.empty() && features != d.features) error = "plugin->desc.features differ";
        }
        p->destroy(p);  // never initialised
        if (!error.empty()) throw Failure(error);
    }
}

void features_categories(TestContext& ctx) {
    auto lib = load(ctx);
    static const std::set<std::string> MAIN = {"instrument", "audio-effect", "note-effect", "note-detector", "analyzer"};
    for (const auto& d : lib->metadata()) {
        bool found = false;
        // A plug-in passes if at least one feature is one of the five main categories; the others
        // may be anything.
        for (const auto& f : d.features) found |= MAIN.count(f) > 0;
        if (!found) throw Failure(d.id + " has none of the main categories among its features");
    }
}

void features_duplicates(TestContext& ctx) {
    auto lib = load(ctx);
    for (const auto& d : lib->metadata()) {
        std::set<std::string> seen;
        for (const auto& f : d.features)
            if (!seen.insert(f).second) throw Failure(d.id + " lists the feature \"" + f + "\" twice");
    }
}

// ---- audio processing ----
void audio_basic(TestContext& ctx, bool in_place) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    require_audio_ports(inst);
    const AudioPorts ports = inst.audio_ports();
    Rng rng(ctx.seed);
    // 44100 Hz, 512-frame blocks; in_place chooses whether inputs and outputs share buffers.
    Processor proc(inst, ports, {44100.0, 512, 1, in_place});
    audio_session(inst, [&] {
        // Five blocks of seeded noise with no note events.
        for (int i = 0; i < 5; ++i) {
            proc.apoll();
            proc.fill_noise(rng);
            proc.run(512);
        }
    });
    settle(inst, ctx);
}
void audio_basic_out_of_place(TestContext& ctx) { audio_basic(ctx, false); }
void audio_basic_in_place(TestContext& ctx) { audio_basic(ctx, true); }

void audio_double(TestContext& ctx, bool in_place) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    require_audio_ports(inst);
    const AudioPorts ports = inst.audio_ports();
    NoteGenerator notes(inst.note_ports());
    inst.host.poll();
    bool any = false;
    for (const auto* list : {&ports.inputs, &ports.outputs})
        for (const auto& p : *list) any |= (p.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS) != 0;
    // At least one input or output port must advertise 64-bit support, otherwise the test skips.
    if (!any) throw Skipped("no audio port supports 64-bit samples");
    Rng rng(ctx.seed);
    Processor proc(inst, ports, {44100.0, 512, 1, in_place, true});
    audio_session(inst, [&] {
        for (int i = 0; i < 5; ++i) note_block(proc, notes, rng, 512, -4, 64);
    });
    settle(inst, ctx);
}
void audio_double_out_of_place(TestContext& ctx) { audio_double(ctx, false); }
void audio_double_in_place(TestContext& ctx) { audio_double(ctx, true); }

double thread_cpu_s() {
    timespec ts{};
    // CLOCK_THREAD_CPUTIME_ID gives CPU time used by the calling thread only, returned here as
    // seconds with nanosecond precision.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void audio_denormals(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    require_audio_ports(inst);
    const AudioPorts ports = inst.audio_ports();
    // Subnormal samples can only be fed through an input, so plug-ins without one skip.
    if (ports.inputs.empty()) throw Skipped("the plug-in has no audio input");
    NoteGenerator notes(inst.note_ports());
    Rng rng(ctx.seed);
    SessionConfig cfg;
    // allow_subnormals lets subnormal values reach the plug-in instead of being flushed by the
    // processor.
    cfg.allow_subnormals = true;
    Processor proc(inst, ports, cfg);
    double normal_s = 0, subnormal_s = 0;
    audio_session(inst, [&] {
        for (int pass = 0; pass < 2; ++pass) {
            // Audio-thread CPU time, so load elsewhere on the machine does not count.
            const double t0 = thread_cpu_s();
            for (int i = 0; i < 50; ++i) {
                if (pass == 0) {
                    note_block(proc, notes, rng, 512, -4, 128);
                } else {
                    proc.apoll();
                    proc.fill_noise(rng);
                    // 1.1754942e-38 is the smallest normal float, so scaling noise whose magnitude
                    // is below one by it leaves the samples subnormal.
                    proc.scale_inputs(1.1754942e-38f);
                    proc.run(512);
                }
            }
            (pass == 0 ? normal_s : subnormal_s) = thread_cpu_s() - t0;
        }
    });
    settle(inst, ctx);
    // The floor of 1e-9 s avoids a division by zero when the normal pass took no measurable time.
    // For example, 10 ms normal and 25 ms subnormal gives a ratio of 2.5, which warns; a ratio
    // between 1.2 and 2 only adds a note.
    const double ratio = subnormal_s / std::max(normal_s, 1e-9);
    if (ratio > 2.0) ctx.warn("subnormal input made processing " + std::to_string(ratio) + " times slower");
    else if (ratio > 1.2) ctx.note = "subnormal input made processing " + std::to_string(ratio) + " times slower";
}

void sleep_constant_mask(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    require_audio_ports(inst);
    const AudioPorts ports = inst.audio_ports();
    NoteGenerator notes(inst.note_ports());
    Rng rng(ctx.seed);
    Processor proc(inst, ports, {});
    bool flagged = false;
    audio_session(inst, [&] {
        // One block before any input, then one block with notes, then silence with every voice
        // stopped.
        proc.run(512);
        proc.apoll();
        note_block(proc, notes, rng, 512, -4, 64);
        proc.apoll();
        proc.fill_silence();
        proc.in.add_all(notes.stop_all_voices(0));
        // 38 silent blocks of 512 samples; if any of them reports all outputs constant, the flag
        // is set.
        for (int i = 0; i < 38; ++i) {
            proc.run(512);
            flagged |= proc.all_outputs_constant();
        }
    });
    settle(inst, ctx);
    // Never setting the constant flag is noted, not failed.
    if (!flagged) ctx.note = "the plug-in never set the constant flag";
}

void sleep_process_status(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    require_audio_ports(inst);
    const AudioPorts ports = inst.audio_ports();
    NoteGenerator notes(inst.note_ports());
    Rng rng(ctx.seed);
    Processor proc(inst, ports, {});
    bool ever_slept = false;
    audio_session(inst, [&] {
        const auto* tail = static_cast<const clap_plugin_tail*>(inst.extension(CLAP_EXT_TAIL));
        // Six phases of ten 512-sample blocks each: silent, active, silent, active, then two
        // silent phases, 60 blocks in all.
        const bool phases[] = {false, true, false, true, false, false};  // true: active
        bool sleeping = false;
        std::uint64_t quiet_time = 0;
        for (bool active : phases) {
            for (int i = 0; i < 10; ++i) {
                if (active) {
                    proc.fill_noise(rng);
                    proc.in.add_all(notes.generate(rng, 512, -4, 64));
                } else {
                    proc.fill_silence();
                    proc.in.add_all(notes.stop_all_voices(0));
                }
                // Pending main-thread callback requests are served before each block.
                if (inst.host.callback_requested.load()) inst.host.post_main([&] { inst.host.poll(); }, true);
                // A request_process from the plug-in wakes it, so it is no longer treated as
                // sleeping.
                if (inst.host.process_requested.exchange(false)) sleeping = false;
                // Only silent blocks after a sleep verdict are checked; during active phases the
                // host is feeding it input anyway.
                const bool was_sleeping = sleeping && !active;
                proc.run(512);
                if (was_sleeping && !proc.outputs_quiet())
                    throw Failure("block " + std::to_string(proc.block - 1) +
                                  ": the plug-in is sleeping but its output contains non-constant data");
                switch (proc.last_status) {
                case CLAP_PROCESS_CONTINUE: sleeping = false; break;
                case CLAP_PROCESS_SLEEP: sleeping = true; break;
                // With CONTINUE_IF_NOT_QUIET, the plug-in counts as sleeping only if every output
                // was constant in this block.
                case CLAP_PROCESS_CONTINUE_IF_NOT_QUIET: sleeping = proc.all_outputs_constant(); break;
                case CLAP_PROCESS_TAIL:
                    if (!tail) throw Failure("process returned CLAP_PROCESS_TAIL without the tail extension");
                    // Compares the reported tail with the quiet time counted so far and only then
                    // advances it. quiet_time grows by 512 only on blocks returning TAIL, and
                    // resets when an active block returns TAIL. With a 1000-sample tail, silent
                    // TAIL blocks compare against 0, 512, then 1024, so the third one sleeps.
                    sleeping = tail->get(inst.plugin()) < quiet_time;
                    quiet_time = active ? 0 : quiet_time + 512;
                    break;
                default: break;
                }
                ever_slept |= sleeping;
            }
        }
    });
    settle(inst, ctx);
    // A plug-in that never sleeps only gets a note.
    if (!ever_slept) ctx.note = "the plug-in never went to sleep";
}

void note_test(TestContext& ctx, NoteMode mode) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = inst.audio_ports();
    const NotePorts nports = inst.note_ports();
    if (nports.inputs.empty()) throw Skipped("the plug-in has no note input port");
    // Wildcard targets need the CLAP note dialect on some input port; otherwise the mode cannot be
    // exercised and the test skips.
    if (mode == NoteMode::Wildcard) {
        bool clap = false;
        for (const auto& p : nports.inputs) clap |= (p.supported_dialects & CLAP_NOTE_DIALECT_CLAP) != 0;
        if (!clap) throw Skipped("no note input port supports the CLAP dialect");
    }
    NoteGenerator notes(nports, mode);
    Rng rng(ctx.seed);
    Processor proc(inst, ports, {});
    audio_session(inst, [&] {
        proc.start();
        // The voice overlap is read on the main thread after start, so the generator learns it
        // before the first note block.
        inst.host.post_main([&] { notes.set_overlapping(voice_overlap(inst)); }, true);
        for (int i = 0; i < 5; ++i) note_block(proc, notes, rng, 512, -6, 5);
    });
    settle(inst, ctx);
}
void note_basic(TestContext& ctx) { note_test(ctx, NoteMode::Consistent); }
void note_inconsistent(TestContext& ctx) { note_test(ctx, NoteMode::Inconsistent); }
void note_wildcard(TestContext& ctx) { note_test(ctx, NoteMode::Wildcard); }

void varying_sample_rates(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = inst.audio_ports();
    const NotePorts nports = inst.note_ports();
    Rng rng(ctx.seed);
    // Thirteen rates, including non-integer ones, run one after another on the same instance, each
    // in its own audio session.
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0, 768000.0, 1234.5678,
                        12345.678, 45678.901, 123456.78}) {
        // A fresh generator and processor per rate, so no notes or buffers carry over between
        // rates.
        NoteGenerator notes(nports);
        Processor proc(inst, ports, {rate, 512});
        try {
            audio_session(inst, [&] {
                for (int i = 0; i < 5; ++i) note_block(proc, notes, rng, 512, -4, 64);
            });
        } catch (const Failure& f) {
            // The rate is prefixed to any failure so the message says which session broke.
            throw Failure("at " + std::to_string(rate) + " Hz: " + f.what());
        }
    }
    settle(inst, ctx);
}

void varying_block_sizes(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = inst.audio_ports();
    const NotePorts nports = inst.note_ports();
    Rng rng(ctx.seed);
    // Nine maximum block sizes, deliberately out of order and including odd sizes such as 17 and
    // 2027.
    for (std::uint32_t size : {1u, 256u, 1024u, 4096u, 16384u, 1536u, 10u, 17u, 2027u}) {
        NoteGenerator notes(nports);
        Processor proc(inst, ports, {44100.0, size});
        try {
            audio_session(inst, [&] {
                // Caps the audio at 16384 frames, or at most five blocks: size 16384 runs 1 block,
                // 4096 runs 4, and 1 or 1024 run 5.
                for (std::uint32_t i = 0; i < std::min(16384u / size, 5u); ++i)
                    note_block(proc, notes, rng, size, -4, 64);
            });
        } catch (const Failure& f) {
            throw Failure("at maximum block size " + std::to_string(size) + ": " + f.what());
        }
    }
    settle(inst, ctx);
}

void random_block_sizes(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = inst.audio_ports();
    NoteGenerator notes(inst.note_ports());
    Rng rng(ctx.seed);
    Processor proc(inst, ports, {44100.0, 2048});
    audio_session(inst, [&] {
        for (int i = 0; i < 20; ++i) {
            // 80% of blocks take a uniform length from 2 to 2048 frames; the rest are single-frame
            // blocks. All stay within the 2048 maximum given to the processor.
            const auto n = static_cast<std::uint32_t>(rng.chance(0.8) ? rng.uniform_int(2, 2048) : 1);
            note_block(proc, notes, rng, n, -4, 64);
        }
    });
    settle(inst, ctx);
}

void reset_reactivate(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = inst.audio_ports();
    NoteGenerator notes(inst.note_ports());
    Rng rng(ctx.seed);
    Processor proc(inst, ports, {});
    audio_session(inst, [&] {
        note_block(proc, notes, rng, 512, -4, 64);
        // The processor is stopped and the generator cleared so the next block starts with no
        // notes sounding.
        proc.stop();
        notes.reset();
        note_block(proc, notes, rng, 512, -4, 64);
        inst.plugin()->reset(inst.plugin());
        notes.reset();
        // Reseeding with ctx.seed replays the random draws of the first block after the reset.
        Rng fresh(ctx.seed);
        note_block(proc, notes, fresh, 512, -4, 64);
    });
    settle(inst, ctx);
}

void layout_test(TestContext& ctx, const char* id, const char* compat) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    // Skips only if neither the standard nor the optional compat id is present; compat may be
    // null.
    if (!inst.extension(id) && !(compat && inst.extension(compat)))
        throw Skipped(std::string("the plug-in does not implement ") + id);
    // Any plug-in that implements the extension fails with this message.
    throw Failure(std::string("the plug-in implements ") + id + ", which this host does not test yet");
}
void layout_activation(TestContext& ctx) {
    layout_test(ctx, CLAP_EXT_AUDIO_PORTS_ACTIVATION, CLAP_EXT_AUDIO_PORTS_ACTIVATION_COMPAT);
}
void layout_config(TestContext& ctx) { layout_test(ctx, CLAP_EXT_AUDIO_PORTS_CONFIG, nullptr); }
void layout_configurable(TestContext& ctx) {
    layout_test(ctx, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT);
}

}  // namespace

// Every entry carries 1 in the second field. The first seven are flagged LIBRARY, the processing
// tests RANDOMIZED, and query-nonexistent-factory both.
std::vector<TestCase> process_tests() {
    return {
        {"query-nonexistent-factory", 1, LIBRARY | RANDOMIZED, query_nonexistent_factory, "unknown factory ids give null"},
        {"create-id-with-trailing-garbage", 1, LIBRARY, create_id_with_trailing_garbage, "create_plugin matches ids exactly"},
        {"scan-rtld-now", 1, LIBRARY, scan_rtld_now, "loads with RTLD_NOW"},
        {"scan-time", 1, LIBRARY, scan_time, "loading and scanning takes under 100 ms"},
        {"descriptor-consistency", 1, LIBRARY, descriptor_consistency, "plugin->desc matches the factory; destroy without init"},
        {"features-categories", 1, LIBRARY, features_categories, "features name a main category"},
        {"features-duplicates", 1, LIBRARY, features_duplicates, "no feature twice"},
        {"process-audio-basic-out-of-place", 1, RANDOMIZED, audio_basic_out_of_place, "5 blocks, no events"},
        {"process-audio-basic-in-place", 1, RANDOMIZED, audio_basic_in_place, "5 blocks in place, no events"},
        {"process-audio-double-out-of-place", 1, RANDOMIZED, audio_double_out_of_place, "64-bit buffers"},
        {"process-audio-double-in-place", 1, RANDOMIZED, audio_double_in_place, "64-bit buffers in place"},
        {"process-audio-denormals", 1, RANDOMIZED, audio_denormals, "subnormal input slowdown"},
        {"process-sleep-constant-mask", 1, RANDOMIZED, sleep_constant_mask, "constant_mask honesty"},
        {"process-sleep-process-status", 1, RANDOMIZED, sleep_process_status, "SLEEP only when silent"},
        {"process-note-out-of-place-basic", 1, RANDOMIZED, note_basic, "dense consistent notes"},
        {"process-note-inconsistent", 1, RANDOMIZED, note_inconsistent, "notes for unknown voices"},
        {"process-note-wildcard", 1, RANDOMIZED, note_wildcard, "wildcard note targets"},
        {"process-varying-sample-rates", 1, RANDOMIZED, varying_sample_rates, "13 rates, 1234.5678 Hz to 768 kHz"},
        {"process-varying-block-sizes", 1, RANDOMIZED, varying_block_sizes, "maximum blocks 1 to 16384"},
        {"process-random-block-sizes", 1, RANDOMIZED, random_block_sizes, "random block lengths, nothing written beyond"},
        {"process-reset-reactivate", 1, RANDOMIZED, reset_reactivate, "deactivate, reactivate, reset"},
        {"layout-audio-ports-activation", 1, 0, layout_activation, "needs clap.audio-ports-activation"},
        {"layout-audio-ports-config", 1, 0, layout_config, "needs clap.audio-ports-config"},
        {"layout-configurable-audio-ports", 1, 0, layout_configurable, "needs clap.configurable-audio-ports"},
    };
}

}  // namespace kelvo::validate
