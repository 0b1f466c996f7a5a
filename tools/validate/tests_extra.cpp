// Tier-2 tests: practice beyond the validator's own list (load cycles, concurrency, real-time rules,
// long tails, state into a used instance, modulation, gestures, re-entrant flush, a bare host).
#include <dirent.h>
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "validate/catalogue.h"
#include "validate/rt_audit.h"

namespace kelvo::validate {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// True when the compiler defines __SANITIZE_ADDRESS__. x_deepbind skips under it, and it cuts
// DURATION_SCALE to 0.25.
constexpr bool ASAN = true;
#else
constexpr bool ASAN = false;
#endif
#if defined(__SANITIZE_THREAD__)
// True only under __SANITIZE_THREAD__. x_concurrency skips unless it is set, and it also cuts
// DURATION_SCALE to 0.25.
constexpr bool TSAN = true;
#else
constexpr bool TSAN = false;
#endif
// Sanitized builds run several times slower; the long-running tests shorten their audio so that
// they stay inside the per-test time limit. The checks themselves are unchanged.
constexpr double DURATION_SCALE = ASAN || TSAN ? 0.25 : 1.0;

// Counts this process's threads by listing /proc/self/task and skipping names that start with a
// dot ("." and ".."). If the directory cannot be opened it returns 0. Both readings in
// x_load_cycles would then be 0, so that check cannot fire.
int thread_count() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// CPU time used by the calling thread alone, in seconds. For example, tv_sec 1 and tv_nsec
// 500000000 give 1.5.
double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Builds a note on or note off on note port 0. Both use clap_event_note, so only `type` tells them
// apart.
AnyEvent note_event(std::uint16_t type, std::int16_t channel, std::int16_t key, std::int32_t note_id,
                    std::uint32_t time, double velocity) {
    AnyEvent e = make_header(type, sizeof(clap_event_note), time);
    e.note.note_id = note_id;
    e.note.port_index = 0;
    e.note.channel = channel;
    e.note.key = key;
    e.note.velocity = velocity;
    return e;
}

// Twenty rounds of load, instantiate, one processed block with a note, settle. Each round's
// library handle is released at the end of its iteration. Then the entry is driven by hand to
// check init/deinit counting and init from another thread.
void x_load_cycles(TestContext& ctx) {
    // Taken before the first load, so any threads the plug-in leaves behind show up as a surplus
    // over this baseline.
    const int threads_before = thread_count();
    for (int cycle = 0; cycle < 20; ++cycle) {
        auto lib = load(ctx);
        Instance inst(*lib, ctx.plugin_id, HostCaps{});
        Processor proc(inst, inst.audio_ports(), {});
        audio_session(inst, [&] {
            // Note on at frame 0: key 60, note id 0, velocity 0.8.
            proc.in.add(note_event(CLAP_EVENT_NOTE_ON, 0, 60, 0, 0, 0.8));
            proc.run(512);
        });
        settle(inst, ctx);
    }
    // Threads the plug-in started must be gone once the library is unloaded.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // thread_count() is read again for the message, so it reports the surplus at that moment. The
    // 50 ms sleep gives exiting threads time to leave /proc.
    if (thread_count() > threads_before)
        throw Failure(std::to_string(thread_count() - threads_before) + " threads still run after 20 load cycles");

    // A separate handle with the same flags. The entry is now called directly, with no Library or
    // Instance in between.
    void* handle = dlopen(ctx.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw Failure(std::string("dlopen failed: ") + dlerror());
    const auto* entry = static_cast<const clap_plugin_entry*>(dlsym(handle, "clap_entry"));
    std::string error;
    // Because of ||, a false from the first init skips the second. Either false leads to the same
    // message.
    if (!entry->init(ctx.path.c_str()) || !entry->init(ctx.path.c_str())) error = "a repeated entry init returned false";
    entry->deinit();
    // After init, init, deinit one init is still outstanding, so the factory and its descriptor 0
    // must still be reachable.
    const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (error.empty() && (!factory || !factory->get_plugin_descriptor(factory, 0)))
        error = "after init, init, deinit the factory or its descriptor is gone";
    // The second deinit balances the two inits whether or not an error was found.
    entry->deinit();
    if (error.empty()) {
        bool ok = false;
        // `ok` is written on the other thread and read only after join(). The join orders the
        // write before the read.
        std::thread other([&] { ok = entry->init(ctx.path.c_str()); });
        other.join();
        if (!ok) error = "entry init on a non-main thread returned false";
        else entry->deinit();
    }
    // The handle is closed before any failure is thrown, so every path releases it.
    dlclose(handle);
    if (!error.empty()) throw Failure(error);
}

// Loads the library with RTLD_DEEPBIND, so its own symbols take precedence over same-named ones
// already in the host. It then plays five blocks of notes.
void x_deepbind(TestContext& ctx) {
    if (ASAN) throw Skipped("RTLD_DEEPBIND cannot be used under AddressSanitizer");
    // Library::load is called directly rather than load(ctx) so the extra dlopen flags can be
    // passed.
    auto lib = Library::load(ctx.path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const NotePorts nports = inst.note_ports();
    if (nports.inputs.empty()) throw Skipped("the plug-in has no note input port");
    NoteGenerator notes(nports);
    Rng rng(ctx.seed);
    Processor proc(inst, inst.audio_ports(), {});
    audio_session(inst, [&] {
        for (int i = 0; i < 5; ++i) note_block(proc, notes, rng, 512, -6, 5);
    });
    settle(inst, ctx);
}

// Eight instances from one library, each processing on its own thread at its own sample rate. All
// are activated on the main thread first. Teardown runs in a seeded random order.
void x_instances(TestContext& ctx) {
    auto lib = load(ctx);
    // One rate per slot, eight in all. The last two repeat 44.1 kHz and 48 kHz, so two pairs of
    // instances share a rate.
    static constexpr double RATES[] = {44100, 48000, 88200, 96000, 176400, 192000, 44100, 48000};
    struct Slot {
        std::unique_ptr<Instance> inst;
        std::unique_ptr<Processor> proc;
        std::unique_ptr<NoteGenerator> notes;
        std::string error;
    };
    // Sized once and never resized, so the references the threads take to slots[i] stay valid.
    std::vector<Slot> slots(8);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].inst = std::make_unique<Instance>(*lib, ctx.plugin_id, HostCaps{});
        slots[i].proc = std::make_unique<Processor>(*slots[i].inst, slots[i].inst->audio_ports(),
                                                    SessionConfig{RATES[i], 512});
        slots[i].notes = std::make_unique<NoteGenerator>(slots[i].inst->note_ports());
        slots[i].proc->activate();  // on the main thread; processing starts on the slot's audio thread
    }
    std::vector<std::thread> audio;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        audio.emplace_back([&, i] {
            Slot& s = slots[i];
            s.inst->host.set_audio_thread(std::this_thread::get_id());
            // Each slot gets its own seed, so noise and notes differ between instances but repeat
            // for a given ctx.seed.
            Rng rng(ctx.seed + i);
            try {
                // Two seconds of audio. At 48000 Hz that is 2*48000/512 = 187.5, truncated to 187
                // blocks; under a sanitizer it is 46.
                const auto blocks = static_cast<int>(2.0 * DURATION_SCALE * RATES[i] / 512.0);
                for (int b = 0; b < blocks; ++b) {
                    s.proc->fill_noise(rng);
                    s.proc->in.add_all(s.notes->generate(rng, 512, -1, 128));
                    s.proc->run(512);
                }
            } catch (const std::exception& e) {
                s.error = "instance " + std::to_string(i) + " at " + std::to_string(RATES[i]) + " Hz: " + e.what();
            }
            const clap_plugin* p = s.inst->plugin();
            // This path bypasses audio_session, so the thread stops processing itself, on its own
            // audio thread, and updates the lifecycle by hand.
            if (s.inst->host.lifecycle.load() == Lifecycle::Processing) {
                p->stop_processing(p);
                s.inst->host.lifecycle = Lifecycle::Activated;
            }
        });
    }
    // Every audio thread is joined before the main thread deactivates or destroys anything.
    for (auto& t : audio) t.join();
    Rng order(ctx.seed);
    std::vector<std::size_t> idx(slots.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    // Fisher–Yates shuffle: for each i from 7 down to 1, swap with an index from 0..i. The order
    // depends only on ctx.seed.
    for (std::size_t i = idx.size() - 1; i > 0; --i)
        std::swap(idx[i], idx[static_cast<std::size_t>(order.uniform_int(0, static_cast<std::int64_t>(i)))]);
    std::string error;
    for (std::size_t i : idx) {
        Slot& s = slots[i];
        // Clears the slot's audio-thread id before the main thread calls into the instance.
        s.inst->host.set_audio_thread({});
        if (s.inst->host.lifecycle.load() == Lifecycle::Activated) {
            s.inst->plugin()->deactivate(s.inst->plugin());
            s.inst->host.lifecycle = Lifecycle::Deactivated;
        }
        // Only the first error in teardown order is kept, so the message names a single instance.
        if (error.empty()) error = s.error;
        // A settle failure is caught so the remaining instances are still deactivated and
        // destroyed.
        try {
            settle(*s.inst, ctx);
        } catch (const Failure& f) {
            if (error.empty()) error = f.what();
        }
        // The Processor holds an Instance&, so it is destroyed before the Instance.
        s.proc.reset();
        s.inst.reset();
    }
    if (!error.empty()) throw Failure(error);
}

// Rates and block sizes a desktop host commonly uses; activate(sr, bs, bs), a note across 10 blocks.
template <typename Start, typename Body>
void rate_block_matrix(TestContext& ctx, Start session_start, Body each_block_done) {
    // One instance serves all 15 combinations of rate and block size, each in its own session.
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = inst.audio_ports();
    Rng rng(ctx.seed);
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (std::uint32_t bs : {64u, 128u, 256u, 512u, 1024u}) {
            // min_frames equals max_frames, so every block is exactly bs frames long.
            Processor proc(inst, ports, {rate, bs, bs});
            const auto channel = static_cast<std::int16_t>(rng.uniform_int(0, 15));
            const auto key = static_cast<std::int16_t>(rng.uniform_int(0, 127));
            // The note lands at frame 10. Block sizes are at least 64 here, so it is always inside
            // the block.
            const std::uint32_t at = std::min(10u, bs);
            try {
                audio_session(inst, [&] {
                    // Called on the audio thread at the start of each session. each_block_done
                    // runs after each processed block.
                    session_start();
                    for (int b = 0; b < 10; ++b) {
                        // Note on in the first of the 10 blocks and note off in the last, at the
                        // same frame, channel, key and note id 0.
                        if (b == 0) proc.in.add(note_event(CLAP_EVENT_NOTE_ON, channel, key, 0, at, 1.0));
                        if (b == 9) proc.in.add(note_event(CLAP_EVENT_NOTE_OFF, channel, key, 0, at, 0.0));
                        proc.fill_noise(rng);
                        proc.run(bs);
                        each_block_done();
                    }
                });
            } catch (const Failure& f) {
                // Prefixes the failing combination; std::to_string on a double prints six
                // decimals, e.g. "44100.000000".
                throw Failure("at " + std::to_string(rate) + " Hz, block " + std::to_string(bs) + ": " + f.what());
            }
        }
    }
    settle(inst, ctx);
}

void x_rate_block_matrix(TestContext& ctx) {
    // The plain matrix: both hooks do nothing.
    rate_block_matrix(ctx, [] {}, [] {});
}

void x_rt_audit(TestContext& ctx) {
    if (!rt_audit_available()) throw Skipped("the allocation trap is not built into sanitizer builds");
    // Captureless lambdas convert to the plain function pointers the static hooks require. They
    // raise rt_armed around each process() call.
    Processor::before_process = [] { ++rt_armed; };
    Processor::after_process = [] { --rt_armed; };
    rt_audit_reset();
    std::string first;
    int hits = 0;
    bool syscalls_trapped = true;
    try {
        // Requested once per session on its audio thread. The &= keeps the flag false once any
        // session fails to trap.
        rate_block_matrix(ctx, [&] { syscalls_trapped &= rt_audit_trap_syscalls(); }, [&] {
            // Only the first block with hits throws. Once hits is nonzero the audit is not queried
            // again.
            if (hits == 0 && (hits = rt_audit_hits(first)) > 0)
                throw Failure("process() called " + first + " on the audio thread");
        });
    } catch (...) {
        // The hooks are static and would wrap every later Processor, so both exit paths clear
        // them.
        Processor::before_process = Processor::after_process = nullptr;
        throw;
    }
    Processor::before_process = Processor::after_process = nullptr;
    // An untrapped syscall filter is recorded as a note, not a failure.
    if (!syscalls_trapped) ctx.note = "system calls were not trapped (seccomp unavailable)";
}

// Plays 32 notes for one block and releases them. It then compares the CPU cost of the second half
// of the release tail with the same number of blocks after reset().
void x_denormal_tail(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = inst.audio_ports();
    if (inst.note_ports().inputs.empty()) throw Skipped("the plug-in has no note input port");
    for (double rate : {48000.0, 768000.0}) {
        // 4096-frame blocks at 768 kHz, 512 at 48 kHz.
        const std::uint32_t bs = rate > 100000 ? 4096 : 512;
        // Ten seconds of tail. That is 10*48000/512 = 937 blocks at 48 kHz and 10*768000/4096 =
        // 1875 at 768 kHz, a quarter of that under a sanitizer.
        const auto tail_blocks = static_cast<int>(10.0 * DURATION_SCALE * rate / bs);
        Processor proc(inst, ports, {rate, bs});
        double tail_s = 0.0, silent_s = 0.0;
        try {
            audio_session(inst, [&] {
                // Keys 36, 38, …, 98 with note ids 0..31, all at frame 0 with full velocity.
                for (std::int16_t k = 0; k < 32; ++k) proc.in.add(note_event(CLAP_EVENT_NOTE_ON, 0, 36 + k * 2, k, 0, 1.0));
                proc.run(bs);
                for (std::int16_t k = 0; k < 32; ++k) proc.in.add(note_event(CLAP_EVENT_NOTE_OFF, 0, 36 + k * 2, k, 0, 0.0));
                proc.run(bs);
                // The second half of the tail should cost what silence costs; a tail stuck in
                // subnormal arithmetic costs far more.
                // Thread CPU time, so other load on the machine does not look like a slow tail.
                for (int b = 0; b < tail_blocks / 2; ++b) proc.run(bs);
                const double t0 = thread_cpu_s();
                for (int b = tail_blocks / 2; b < tail_blocks; ++b) proc.run(bs);
                tail_s = thread_cpu_s() - t0;
                // reset() is called on the audio thread mid-session to cut the tail. The next
                // timed loop runs the same block count over silence.
                inst.plugin()->reset(inst.plugin());
                const double t1 = thread_cpu_s();
                for (int b = tail_blocks / 2; b < tail_blocks; ++b) proc.run(bs);
                silent_s = thread_cpu_s() - t1;
            });
        } catch (const Failure& f) {
            throw Failure("at " + std::to_string(rate) + " Hz: " + f.what());
        }
        // Warns only when the tail costs more than twice the silence and over 50 ms. For example,
        // 0.3 s against 0.1 s warns with a ratio of 3, while any tail under 0.05 s never warns.
        if (tail_s > 2.0 * silent_s && tail_s > 0.05)
            ctx.warn("the decaying tail at " + std::to_string(rate) + " Hz took " + std::to_string(tail_s / silent_s) +
                     " times as long as silence");
    }
    settle(inst, ctx);
}

void x_state_same_instance(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    if (!inst.state_ext()) throw Skipped("the plug-in does not implement clap.state");
    const auto infos = require_params(inst);
    ParamFuzzer fuzz(infos);
    Rng rng(ctx.seed);
    // Randomizes the parameters, then records the values and the state blob that every later load
    // must bring back.
    flush_events(inst, fuzz.randomize_at(rng, 0));
    inst.host.poll();
    const ParamValues saved_values = inst.param_values(infos);
    const auto blob = save_state(inst);
    const auto expect_restored = [&](const char* when) {
        // Returns the rescan flags gathered since the last take. Either VALUES or ALL satisfies
        // the check.
        const std::uint32_t rescans = inst.host.take_param_rescans();
        if (!(rescans & (CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_ALL)))
            throw Failure(std::string(when) + ": load changed values without params.rescan(VALUES)");
        const std::string diff = compare_params(inst, infos, saved_values, inst.param_values(infos));
        if (!diff.empty()) throw Failure(std::string(when) + ": values differ from the saved state: " + diff);
    };

    flush_events(inst, fuzz.randomize_at(rng, 0));
    inst.host.poll();
    // Discards the rescans caused by the second randomization, so only the load's own rescans are
    // checked.
    inst.host.take_param_rescans();
    load_state(inst, blob);
    inst.host.poll();
    expect_restored("inactive");

    Processor proc(inst, inst.audio_ports(), {});
    NoteGenerator notes(inst.note_ports());
    audio_session(inst, [&] {
        proc.in.add_all(fuzz.randomize_at(rng, 0));
        note_block(proc, notes, rng, 512, -1, 128);
        // The load runs as a task on the main thread, as clap.state requires, between processed
        // blocks.
        inst.host.post_main([&] {
            inst.host.poll();
            inst.host.take_param_rescans();
            load_state(inst, blob);
            inst.host.poll();
        }, true);
        // Values are compared only after three more blocks, so they must also survive the
        // processing that follows the load.
        for (int i = 0; i < 3; ++i) note_block(proc, notes, rng, 512, -1, 128);
        inst.host.post_main([&] { expect_restored("between blocks"); }, true);
    });
    settle(inst, ctx);
}

void x_param_mod(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto infos = require_params(inst);
    std::vector<clap_param_info> targets;
    for (const auto& info : infos)
        if (info.flags & CLAP_PARAM_IS_MODULATABLE) targets.push_back(info);
    if (targets.empty()) throw Skipped("the plug-in has no modulatable parameter");
    Rng rng(ctx.seed);
    Processor proc(inst, inst.audio_ports(), {});
    audio_session(inst, [&] {
        for (int b = 0; b < 8; ++b) {
            // Each block starts a new note with note id b and key 48+b. None is released within
            // the session.
            const auto note_id = static_cast<std::int32_t>(b);
            proc.in.add(note_event(CLAP_EVENT_NOTE_ON, 0, static_cast<std::int16_t>(48 + b), note_id, 0, 0.9));
            for (const auto& info : targets) {
                // The amount is drawn from [-range, range]. For a 0..1 parameter that is [-1, 1],
                // enough to push past either end.
                const double range = info.max_value - info.min_value;
                // Each target gets two modulations per block. The global one uses -1 wildcards for
                // note id, port, channel and key; the per-note one aims at this block's note.
                for (bool per_note : {false, true}) {
                    AnyEvent e = make_header(CLAP_EVENT_PARAM_MOD, sizeof(clap_event_param_mod),
                                             static_cast<std::uint32_t>(rng.uniform_int(0, 511)));
                    e.mod.param_id = info.id;
                    e.mod.cookie = info.cookie;
                    e.mod.note_id = per_note ? note_id : -1;
                    e.mod.port_index = per_note ? 0 : -1;
                    e.mod.channel = per_note ? 0 : -1;
                    e.mod.key = per_note ? static_cast<std::int16_t>(48 + b) : -1;
                    e.mod.amount = rng.uniform_closed(-range, range);
                    proc.in.add(e);
                }
            }
            proc.run(512);
            // Checked on the main thread after each block. Written with ! so a NaN value also
            // fails.
            inst.host.post_main([&] {
                const ParamValues values = inst.param_values(infos);
                for (std::size_t i = 0; i < infos.size(); ++i)
                    if (!(values[i] >= infos[i].min_value && values[i] <= infos[i].max_value))
                        throw Failure("block " + std::to_string(b) + ": parameter " + std::to_string(infos[i].id) +
                                      " reads " + std::to_string(values[i]) + " outside its range under modulation");
            }, true);
        }
    });
    settle(inst, ctx);
}

void x_gestures(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto infos = require_params(inst);
    ParamFuzzer fuzz(infos);
    NoteGenerator notes(inst.note_ports());
    notes.attach_params(infos);
    Rng rng(ctx.seed);
    // Parameters start from random values before processing begins.
    flush_events(inst, fuzz.randomize_at(rng, 0));
    inst.host.poll();
    Processor proc(inst, inst.audio_ports(), {});
    audio_session(inst, [&] {
        for (int b = 0; b < 20; ++b) {
            proc.in.add_all(fuzz.generate(rng, 512, -10, 200));
            note_block(proc, notes, rng, 512, -4, 64);
        }
    });
    // One more randomization while inactive. The gesture record is read only after settle.
    flush_events(inst, fuzz.randomize_at(rng, 0));
    settle(inst, ctx);
    if (!inst.host.gesture_error().empty()) throw Failure(inst.host.gesture_error());
}

void x_flush_reentrant(TestContext& ctx) {
    auto lib = load(ctx);
    HostCaps caps;
    // The host answers request_flush by calling flush from inside the request, which is where a
    // plug-in holding a lock could deadlock.
    caps.reentrant_flush = true;
    Instance inst(*lib, ctx.plugin_id, caps);
    const auto infos = require_params(inst);
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        // Polls every 10 ms, 500 times, for a 5 s limit. host_abort is used because a deadlocked
        // thread cannot be unwound by an exception.
        for (int i = 0; i < 500 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!finished.load()) host_abort("deadlock: a re-entrant params.flush did not return within 5 s");
    });
    try {
        Rng rng(ctx.seed);
        flush_events(inst, ParamFuzzer(infos).randomize_at(rng, 0));
        inst.host.poll();
        // The save, change and load round trip drives more flush requests through the re-entrant
        // path.
        if (inst.state_ext()) {
            const auto blob = save_state(inst);
            flush_events(inst, ParamFuzzer(infos).randomize_at(rng, 0));
            load_state(inst, blob);
        }
        settle(inst, ctx);
    } catch (...) {
        // finished is set and the watchdog joined on both paths. Destroying a joinable std::thread
        // would terminate the process.
        finished = true;
        watchdog.join();
        throw;
    }
    finished = true;
    watchdog.join();
}

void x_bare_host(TestContext& ctx) {
    auto lib = load(ctx);
    HostCaps caps;
    // A host offering no extensions. Notes, a state round trip and settle must all still work.
    caps.bare = true;
    Instance inst(*lib, ctx.plugin_id, caps);
    NoteGenerator notes(inst.note_ports());
    Rng rng(ctx.seed);
    Processor proc(inst, inst.audio_ports(), {});
    audio_session(inst, [&] {
        for (int i = 0; i < 5; ++i) note_block(proc, notes, rng, 512, -4, 64);
    });
    if (inst.state_ext()) load_state(inst, save_state(inst));
    settle(inst, ctx);
}

// Every stepped parameter through its default, minimum and maximum (where it stays): a latency that moves must come with a request_restart,
// and the new value must be announced through latency.changed in the next activate. Processing runs in
// audio sessions that end at each restart request; latency is read on the main thread while active.
void x_latency(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto* latency = static_cast<const clap_plugin_latency*>(inst.extension(CLAP_EXT_LATENCY));
    if (!latency) throw Skipped("the plug-in does not implement clap.latency");
    const auto infos = require_params(inst);
    // Three steps per stepped, writable parameter: default, minimum, maximum. A 0..2 parameter
    // defaulting to 1 gives 1, 0, 2.
    std::vector<std::pair<const clap_param_info*, double>> steps;
    for (const auto& info : infos) {
        if (!(info.flags & CLAP_PARAM_IS_STEPPED) || (info.flags & CLAP_PARAM_IS_READONLY)) continue;
        for (double v : {info.default_value, info.min_value, info.max_value}) steps.emplace_back(&info, v);
    }
    const clap_plugin* p = inst.plugin();
    Processor proc(inst, inst.audio_ports(), {});
    // Latency is first read while active, giving the baseline every later reading is compared
    // with.
    proc.activate();
    std::uint32_t reported = latency->get(p);
    std::size_t next = 0;
    while (next < steps.size()) {
        // The first step of this session, used to name the range of suspect steps when no restart
        // was asked for.
        const std::size_t from = next;
        audio_session(inst, [&] {
            // A pending request ends the session before the next run would restart the instance itself.
            while (next < steps.size() && !inst.host.restart_requested.load()) {
                proc.in.add(param_value_event(*steps[next].first, steps[next].second, 0, false));
                ++next;
                proc.run(64);
            }
            // If the steps ran out with no request, one more block runs before the session closes.
            if (!inst.host.restart_requested.load()) proc.run(64);
        });
        const bool asked = inst.host.restart_requested.load();
        // Read before re-activation, so a latency.changed sent during activate() is counted as
        // new.
        const int announced = inst.host.latency_changes.load();
        proc.activate();
        const std::uint32_t now = latency->get(p);
        // The last step applied in the session takes the blame in the messages.
        const auto& [info, value] = steps[next - 1];
        const std::string what = std::string(info->name) + " = " + std::to_string(value);
        // Two separate failures: the latency moved without request_restart, or it moved across the
        // restart without latency.changed.
        if (now != reported && !asked)
            throw Failure("latency moved from " + std::to_string(reported) + " to " + std::to_string(now) +
                          " without request_restart, somewhere in steps " + std::to_string(from) + " to " + what);
        if (now != reported && inst.host.latency_changes.load() == announced)
            throw Failure(what + ": latency moved from " + std::to_string(reported) + " to " + std::to_string(now) +
                          " across a restart without latency.changed");
        reported = now;
    }
    proc.stop();
    // Errors the host gathered during the test fail it after processing has stopped.
    const std::string error = inst.host.take_error();
    if (!error.empty()) throw Failure(error);
}

void x_locale(TestContext& ctx) {
    // A null second argument only queries the locale. The result is copied because later setlocale
    // calls may overwrite the returned string.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    {
        auto lib = load(ctx);
        Instance inst(*lib, ctx.plugin_id, HostCaps{});
        if (std::setlocale(LC_ALL, nullptr) != before) throw Failure("creating an instance changed the C locale");
        settle(inst, ctx);
    }
    // By now the instance and library have been destroyed, so unloading is covered too.
    if (std::setlocale(LC_ALL, nullptr) != before) throw Failure("the plug-in changed the C locale");
}

void x_concurrency(TestContext& ctx) {
    if (!TSAN) throw Skipped("needs a ThreadSanitizer build of host and plug-in");
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    // Without clap.params the list is empty. The fuzzer then yields nothing and the main-thread
    // loop skips the parameter calls.
    const auto infos = inst.params_ext() ? inst.param_infos() : std::vector<clap_param_info>{};
    NoteGenerator notes(inst.note_ports());
    ParamFuzzer fuzz(infos);
    Processor proc(inst, inst.audio_ports(), {});
    proc.activate();
    // While both threads run they share nothing through the host (no task queue, no locks), so every
    // ordering ThreadSanitizer sees between them is one the plug-in made itself.
    std::atomic<bool> done{false};
    std::string audio_error;
    std::thread audio([&] {
        inst.host.set_audio_thread(std::this_thread::get_id());
        Rng rng(ctx.seed);
        try {
            // Relaxed loads and stores add no happens-before edge, so ThreadSanitizer sees only
            // orderings the plug-in creates. The loop also ends early once a restart is requested.
            for (int b = 0; b < 200 && !inst.host.restart_requested.load(std::memory_order_relaxed); ++b) {
                proc.in.add_all(fuzz.generate(rng, 512, -10, 200));
                proc.in.add_all(notes.generate(rng, 512, -4, 64));
                proc.run(512);
            }
        } catch (const std::exception& e) {
            audio_error = e.what();
        }
        // As in x_instances, the audio thread stops processing itself before it exits.
        if (inst.host.lifecycle.load() == Lifecycle::Processing) {
            inst.plugin()->stop_processing(inst.plugin());
            inst.host.lifecycle = Lifecycle::Activated;
        }
        // The relaxed store only ends the main loop. audio.join() is what orders audio_error and
        // the lifecycle before the main thread reads them.
        done.store(true, std::memory_order_relaxed);
    });
    Rng rng(ctx.seed + 1);
    const clap_plugin_params* params = inst.params_ext();
    // While audio runs, the main thread keeps calling main-thread entry points: parameter reads, a
    // text round trip of one random parameter's default, a state round trip and host callbacks.
    while (!done.load(std::memory_order_relaxed)) {
        if (!infos.empty()) {
            inst.param_values(infos);
            const auto& info = infos[static_cast<std::size_t>(rng.uniform_int(0, static_cast<std::int64_t>(infos.size()) - 1))];
            char text[256];
            double v = 0;
            if (params->value_to_text(inst.plugin(), info.id, info.default_value, text, sizeof text))
                params->text_to_value(inst.plugin(), info.id, text, &v);
        }
        if (inst.state_ext()) load_state(inst, save_state(inst));
        inst.host.run_callbacks();
    }
    audio.join();
    inst.host.set_audio_thread({});
    if (inst.host.lifecycle.load() == Lifecycle::Activated) {
        inst.plugin()->deactivate(inst.plugin());
        inst.host.lifecycle = Lifecycle::Deactivated;
    }
    if (!audio_error.empty()) throw Failure(audio_error);
    settle(inst, ctx);
    // x_instances is then run in the same ThreadSanitizer build, so eight concurrent instances are
    // checked as well.
    x_instances(ctx);
}

}  // namespace

// All tests are tier 2. Those that draw on ctx.seed carry RANDOMIZED; x-load-cycles,
// x-denormal-tail, x-latency and x-locale use no Rng.
std::vector<TestCase> extra_tests() {
    return {
        {"x-load-cycles", 2, 0, x_load_cycles, "20 full load cycles; init/deinit counting; init off the main thread"},
        {"x-deepbind", 2, RANDOMIZED | NOT_ASAN, x_deepbind, "notes with RTLD_DEEPBIND"},
        {"x-instances", 2, RANDOMIZED, x_instances, "8 instances processing concurrently"},
        {"x-rate-block-matrix", 2, RANDOMIZED, x_rate_block_matrix, "44.1k/48k/96k x 64..1024 with min = max"},
        {"x-rt-audit", 2, RANDOMIZED | NOT_ASAN, x_rt_audit, "no allocation or lock inside process()"},
        {"x-denormal-tail", 2, 0, x_denormal_tail, "10 s tails at 48 kHz and 768 kHz stay normal and cheap"},
        {"x-state-same-instance", 2, RANDOMIZED, x_state_same_instance, "load into a used instance"},
        {"x-param-mod", 2, RANDOMIZED, x_param_mod, "PARAM_MOD global and per note"},
        {"x-gestures", 2, RANDOMIZED, x_gestures, "gesture begin/end balanced"},
        {"x-flush-reentrant", 2, RANDOMIZED, x_flush_reentrant, "request_flush answered re-entrantly"},
        {"x-bare-host", 2, RANDOMIZED, x_bare_host, "a host offering no extensions"},
        {"x-latency", 2, 0, x_latency, "latency moves only through request_restart and latency.changed"},
        {"x-locale", 2, 0, x_locale, "the C locale is left alone"},
        {"x-concurrency", 2, RANDOMIZED, x_concurrency, "concurrent work under ThreadSanitizer"},
    };
}

}  // namespace kelvo::validate
