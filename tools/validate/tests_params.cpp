// Parameter, state and transport tests.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "validate/catalogue.h"

namespace kelvo::validate {
namespace {

// Applies events through params.flush without processing, then passes each output event's header
// to host.track_gestures so the host's gesture bookkeeping sees what the plug-in emitted.
void flush_inactive(Instance& inst, const std::vector<AnyEvent>& events) {
    InputEvents in;
    in.add_all(events);
    OutputEvents out;
    inst.params_ext()->flush(inst.plugin(), in.clap(), out.clap());
    for (const auto& e : out.events()) inst.host.track_gestures(e.header);
}

// Two fresh instances get the same random value set from the same seed. One takes it by flush
// while inactive, the other inside one 512-frame process call. Both must change from their start
// values and end equal under compare_params.
void param_set_events(TestContext& ctx, bool cookies) {
    auto lib = load(ctx);
    Instance a(*lib, ctx.plugin_id, HostCaps{});
    const auto infos_a = require_params(a);
    ParamFuzzer fuzz_a(infos_a);
    if (fuzz_a.empty()) throw Skipped("the plug-in has no writable parameter");
    Rng rng_a(ctx.seed);
    // The last argument chooses whether the events carry the info cookies.
    const auto events_a = fuzz_a.randomize_at(rng_a, 0, false, cookies);
    // Read before the flush, to prove the flush changed something.
    const ParamValues v0 = a.param_values(infos_a);
    a.host.poll();
    flush_inactive(a, events_a);
    a.host.poll();
    const ParamValues vf = a.param_values(infos_a);
    if (vf == v0) throw Failure("values did not change after params.flush with new values");

    Instance b(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = b.audio_ports();
    const auto infos_b = b.param_infos();
    Rng rng_b(ctx.seed);
    // The same seed over an equal parameter list yields the same events as events_a. The list
    // sizes are compared further down.
    const auto events_b = ParamFuzzer(infos_b).randomize_at(rng_b, 0, false, cookies);
    const ParamValues v0b = b.param_values(infos_b);
    b.host.poll();
    Processor proc(b, ports, {});
    audio_session(b, [&] {
        proc.apoll();
        proc.in.add_all(events_b);
        proc.run(512);
    });
    b.host.poll();
    const ParamValues vp = b.param_values(infos_b);
    if (vp == v0b) throw Failure("values did not change after processing parameter events");
    // The size check follows both runs, so differing lists are reported before the values are
    // compared.
    if (infos_a.size() != infos_b.size()) throw Failure("two instances report different parameter lists");
    const std::string diff = compare_params(b, infos_b, vf, vp);
    if (!diff.empty()) throw Failure("values set through flush differ from values set through process: " + diff);
    settle(b, ctx);
    settle(a, ctx);
}
void param_set_with_cookies(TestContext& ctx) { param_set_events(ctx, true); }
void param_set_no_cookies(TestContext& ctx) { param_set_events(ctx, false); }

// Random value events whose space_id is overwritten with a non-core id must be ignored. The values
// before and after one processed block must then match exactly under exact_param_diff.
void param_wrong_namespace(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = inst.audio_ports();
    const auto infos = require_params(inst);
    inst.host.poll();
    const ParamValues v0 = inst.param_values(infos);
    Rng rng(ctx.seed);
    auto events = ParamFuzzer(infos).randomize_at(rng, 0);
    for (auto& e : events) e.header.space_id = 0xB33F;
    Processor proc(inst, ports, {});
    audio_session(inst, [&] {
        proc.apoll();
        // Input noise is present as well, so the block carries audio as well as the foreign
        // events.
        proc.fill_noise(rng);
        proc.in.add_all(events);
        proc.run(512);
    });
    const ParamValues v1 = inst.param_values(infos);
    const std::string diff = exact_param_diff(infos, v0, v1);
    if (!diff.empty()) throw Failure("events in another namespace changed parameter values: " + diff);
    settle(inst, ctx);
}

// Runs 50 rounds, each a new random value set (at the range bounds when bounds is set) followed by
// five 512-frame blocks of random notes. The instance is reused, so values carry from round to
// round.
void param_fuzz(TestContext& ctx, bool bounds) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = inst.audio_ports();
    NoteGenerator notes(inst.note_ports());
    const auto infos = require_params(inst);
    inst.host.poll();
    ParamFuzzer fuzz(infos);
    Rng rng(ctx.seed);
    for (int perm = 0; perm < 50; ++perm) {
        const auto events = fuzz.randomize_at(rng, 0, bounds);
        Processor proc(inst, ports, {});
        proc.in.add_all(events);
        try {
            audio_session(inst, [&] {
                for (int i = 0; i < 5; ++i) note_block(proc, notes, rng, 512, -1, 128);
            });
            inst.host.poll();
        } catch (const Failure& f) {
            throw Failure("permutation " + std::to_string(perm) + ": " + f.what());
        }
    }
    settle(inst, ctx);
}
void param_fuzz_basic(TestContext& ctx) { param_fuzz(ctx, false); }
void param_fuzz_bounds(TestContext& ctx) { param_fuzz(ctx, true); }

// For intervals of 1000, 100 and 10 samples, places random value sets every interval samples over
// at least four intervals.
void param_fuzz_sample_accurate(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = inst.audio_ports();
    NoteGenerator notes(inst.note_ports());
    const auto infos = require_params(inst);
    inst.host.poll();
    ParamFuzzer fuzz(infos);
    Rng rng(ctx.seed);
    for (std::uint32_t interval : {1000u, 100u, 10u}) {
        Processor proc(inst, ports, {});
        // ceil(4 * interval / 512): 1000 gives 8 blocks, while 100 and 10 give 1 block each.
        const std::uint32_t blocks = (4 * interval + 511) / 512;
        std::uint32_t current = 0;
        audio_session(inst, [&] {
            for (std::uint32_t b = 0; b < blocks; ++b) {
                std::uint32_t t = current;
                // t walks through the block, and current carries the remainder so spacing
                // continues across blocks. With interval 1000, block 0 gets t = 0 and leaves
                // current = 488; block 1 gets 488 and leaves 976; block 2 gets none and leaves
                // 464.
                for (; t < 512; t += interval) proc.in.add_all(fuzz.randomize_at(rng, t));
                // The loop exits with t >= 512, so the unsigned subtraction cannot wrap.
                current = t - 512;
                note_block(proc, notes, rng, 512, -1, 128);
            }
        });
    }
    settle(inst, ctx);
}

// One 512-frame block with input noise, generated parameter events and generated notes. The note
// generator is given the parameter list first.
void param_fuzz_modulation(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = inst.audio_ports();
    NoteGenerator notes(inst.note_ports());
    const auto infos = require_params(inst);
    notes.attach_params(infos);
    inst.host.poll();
    Rng rng(ctx.seed);
    Processor proc(inst, ports, {});
    audio_session(inst, [&] {
        proc.apoll();
        proc.fill_noise(rng);
        proc.in.add_all(ParamFuzzer(infos).generate(rng, 512, -10, 20));
        proc.in.add_all(notes.generate(rng, 512, -6, 5));
        proc.run(512);
    });
    settle(inst, ctx);
}

void param_conversions(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const clap_plugin_params* ext = inst.params_ext();
    if (!ext) throw Skipped("the plug-in does not implement clap.params");
    inst.host.poll();
    const auto infos = inst.param_infos();
    if (infos.empty()) throw Skipped("the plug-in has no parameters");
    // Aims at about 4000 conversions in all: ceil(4000 / n), clamped to 5 to 100. 10 parameters
    // give 100, 100 give 40, and 1000 give 4, raised to 5. With k >= 5, k - 1 is never zero.
    const std::size_t k = std::clamp<std::size_t>((4000 + infos.size() - 1) / infos.size(), 5, 100);
    std::size_t to_text_ok = 0, to_value_ok = 0;
    std::vector<std::string> failures;
    const auto text = [&](const clap_param_info& info, double v, std::string& out) {
        char buf[256];
        // A non-zero fill makes a missing terminator visible to valid_utf8.
        std::memset(buf, 0x55, sizeof buf);
        if (!ext->value_to_text(inst.plugin(), info.id, v, buf, sizeof buf)) return false;
        if (!valid_utf8(buf, sizeof buf))
            throw Failure("value_to_text of parameter " + std::to_string(info.id) +
                          " is not NUL-terminated UTF-8 within 256 bytes");
        out = buf;
        return true;
    };
    for (const auto& info : infos) {
        for (std::size_t i = 0; i < k; ++i) {
            // Evenly spaced and inclusive: i = 0 gives min_value, and i = k - 1 gives max_value.
            const double v0 = info.min_value + (info.max_value - info.min_value) * static_cast<double>(i) / (k - 1);
            std::string s1, s2;
            // The first value_to_text failure abandons this parameter's remaining values, so the
            // counters fall short of expected.
            if (!text(info, v0, s1)) break;
            ++to_text_ok;
            double v1 = 0, v2 = 0;
            // A parse failure skips the round trip but keeps the text success already counted.
            if (!ext->text_to_value(inst.plugin(), info.id, s1.c_str(), &v1)) continue;
            ++to_value_ok;
            const std::string where = "parameter " + std::to_string(info.id) + " (" + info.name + ") at " +
                                      std::to_string(v0) + ": ";
            if (!text(info, v1, s2)) throw Failure(where + "value_to_text failed on a parsed value");
            // The text must be stable after one round trip, and parsing it again must give the
            // identical double. %.17g shows doubles that differ only in their last bits.
            if (s2 != s1) throw Failure(where + "\"" + s1 + "\" -> " + std::to_string(v1) + " -> \"" + s2 + "\"");
            if (!ext->text_to_value(inst.plugin(), info.id, s2.c_str(), &v2))
                throw Failure(where + "text_to_value failed on its own text \"" + s2 + "\"");
            if (v2 != v1) {
                char line[200];
                std::snprintf(line, sizeof line, "\"%s\" parses to %.17g then %.17g", s2.c_str(), v1, v2);
                throw Failure(where + line);
            }
        }
    }
    const std::size_t expected = infos.size() * k;
    // Nothing working in either direction means the feature is unsupported, and the test returns
    // early without settle. Partial support fails on the next check.
    if (to_text_ok == 0 || to_value_ok == 0) {
        ctx.note = "text conversion not supported";
        return;
    }
    if (to_text_ok != expected || to_value_ok != expected)
        throw Failure("text conversion works for some values only (" + std::to_string(to_text_ok) + " and " +
                      std::to_string(to_value_ok) + " of " + std::to_string(expected) + ")");
    settle(inst, ctx);
}

// A fresh instance's values must match each info's default_value, compared through compare_params.
void param_default_values(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto infos = require_params(inst);
    inst.host.poll();
    const ParamValues values = inst.param_values(infos);
    ParamValues defaults;
    for (const auto& info : infos) defaults.push_back(info.default_value);
    const std::string diff = compare_params(inst, infos, defaults, values);
    if (!diff.empty()) throw Failure("values differ from their defaults (default vs value): " + diff);
    settle(inst, ctx);
}

// ---- state ----
const clap_plugin_state& require_state(const Instance& inst) {
    const clap_plugin_state* s = inst.state_ext();
    if (!s) throw Skipped("the plug-in does not implement clap.state");
    return *s;
}

void state_invalid_empty(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto& state = require_state(inst);
    InputStream in({});
    // Accepting an empty stream only warns; it does not fail.
    if (state.load(inst.plugin(), in.clap())) ctx.warn("load() of an empty stream returned true");
    settle(inst, ctx);
}

void state_invalid_random(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto& state = require_state(inst);
    inst.host.poll();
    Rng rng(ctx.seed);
    for (int i = 0; i < 3; ++i) {
        // 1 << 20 = 1048576 random bytes, three times over. Each accepted load warns rather than
        // fails.
        std::vector<std::uint8_t> bytes(1 << 20);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng.next_u32());
        InputStream in(std::move(bytes));
        if (state.load(inst.plugin(), in.clap())) ctx.warn("load() of random bytes returned true");
    }
    settle(inst, ctx);
}

// chunk is handed to OutputStream. The buffered variant passes 23 here and 17 to InputStream,
// which the table describes as short writes and reads; the other variants pass 0.
std::vector<std::uint8_t> save(Instance& inst, std::uint64_t chunk) {
    OutputStream out(chunk);
    if (!inst.state_ext()->save(inst.plugin(), out.clap())) throw Failure("save() returned false");
    return out.bytes();
}

enum class StateVariant { Basic, Buffered, Binary };

// Instance one is randomized and saved inside a scope, so it is destroyed before instance two
// loads the blob. Rescan rules, loaded values and, for Binary only, byte-identical re-saving are
// then checked.
void state_reproducibility(TestContext& ctx, StateVariant variant) {
    auto lib = load(ctx);
    const bool buffered = variant == StateVariant::Buffered;
    std::vector<std::uint8_t> saved;
    ParamValues expected;
    {
        Instance one(*lib, ctx.plugin_id, HostCaps{});
        require_state(one);
        const auto infos = require_params(one);
        one.host.poll();
        Rng rng(ctx.seed);
        flush_inactive(one, ParamFuzzer(infos).randomize_at(rng, 0));
        one.host.poll();
        expected = one.param_values(infos);
        saved = save(one, buffered ? 23 : 0);
        one.host.poll();
    }
    Instance two(*lib, ctx.plugin_id, HostCaps{});
    two.host.poll();
    const auto i0 = two.param_infos();
    // Values before the load, used to decide whether the load changed anything that needed a
    // rescan.
    const ParamValues v0 = two.param_values(i0);
    {
        InputStream in(saved, buffered ? 17 : 0);
        if (!two.state_ext()->load(two.plugin(), in.clap())) throw Failure("load() of a state just saved returned false");
    }
    two.host.poll();
    const std::uint32_t rescans = two.host.take_param_rescans();
    const auto i1 = two.param_infos();
    const ParamValues v1 = two.param_values(i1);
    const bool all = rescans & CLAP_PARAM_RESCAN_ALL;
    // Changed values without a VALUES or ALL rescan fail; with either flag, the values may move
    // freely.
    if (!(rescans & (CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_ALL)) && !compare_params(two, i1, v0, v1).empty())
        throw Failure("values changed without a params.rescan(VALUES) request");
    // Once ALL is requested anything may change, so definitions are checked only when it is not.
    if (!all) {
        if (i0.size() != i1.size()) throw Failure("the parameter list changed without a rescan(ALL) request");
        for (std::size_t i = 0; i < i0.size(); ++i) {
            const auto& a = i0[i];
            const auto& b = i1[i];
            // A changed id, cookie, range, default or one of these four flags needs ALL. Hidden or
            // periodic flags, name and module need only INFO.
            constexpr std::uint32_t ALL_FLAGS = CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_STEPPED |
                                                CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE;
            if (a.id != b.id || a.cookie != b.cookie || a.min_value != b.min_value || a.max_value != b.max_value ||
                a.default_value != b.default_value || ((a.flags ^ b.flags) & ALL_FLAGS))
                throw Failure("parameter " + std::to_string(a.id) + " changed its definition without rescan(ALL)");
            if (!(rescans & CLAP_PARAM_RESCAN_INFO) &&
                (((a.flags ^ b.flags) & (CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_PERIODIC)) ||
                 std::strcmp(a.name, b.name) != 0 || std::strcmp(a.module, b.module) != 0))
                throw Failure("parameter " + std::to_string(a.id) + " changed its info without rescan(INFO)");
        }
    }
    const std::string diff = compare_params(two, i1, expected, v1);
    if (!diff.empty()) throw Failure("loaded values differ from the saved ones (saved vs loaded): " + diff);
    two.host.poll();
    const auto again = save(two, 0);
    two.host.poll();
    // Only Binary requires identical bytes. at is the common prefix length: 100 and 104 bytes that
    // agree up to 100 report offset 100.
    if (variant == StateVariant::Binary && again != saved) {
        std::size_t at = 0;
        while (at < std::min(again.size(), saved.size()) && again[at] == saved[at]) ++at;
        throw Failure("re-saving a loaded state gives different bytes (" + std::to_string(saved.size()) + " vs " +
                      std::to_string(again.size()) + " bytes, first difference at offset " + std::to_string(at) + ")");
    }
    settle(two, ctx);
}
void state_basic(TestContext& ctx) { state_reproducibility(ctx, StateVariant::Basic); }
void state_buffered(TestContext& ctx) { state_reproducibility(ctx, StateVariant::Buffered); }
void state_binary(TestContext& ctx) { state_reproducibility(ctx, StateVariant::Binary); }

// ---- transport ----
void transport_test(TestContext& ctx, bool fuzzed) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = inst.audio_ports();
    NoteGenerator notes(inst.note_ports());
    Rng rng(ctx.seed);
    // 44.1 kHz with 128-frame blocks.
    Processor proc(inst, ports, {44100.0, 128});
    // Unfuzzed runs 5 free-running blocks; fuzzed runs 80 blocks with the transport randomized
    // before each one.
    proc.free_run = !fuzzed;
    audio_session(inst, [&] {
        for (int i = 0; i < (fuzzed ? 80 : 5); ++i) {
            if (fuzzed) proc.transport.fuzz(rng);
            note_block(proc, notes, rng, 128, -1, 128);
        }
    });
    settle(inst, ctx);
}
void transport_null(TestContext& ctx) { transport_test(ctx, false); }
void transport_fuzz(TestContext& ctx) { transport_test(ctx, true); }

// Each block's own transport is reset to empty, while transport events inside the block carry a
// separate transport that is advanced by interval samples and fuzzed before each event. An
// interval of 1 gives 128 events per block.
void transport_sample_accurate(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const AudioPorts ports = inst.audio_ports();
    NoteGenerator notes(inst.note_ports());
    Rng rng(ctx.seed);
    for (std::uint32_t interval : {1000u, 100u, 1u}) {
        Processor proc(inst, ports, {44100.0, 128});
        Transport moving = Transport::empty();
        std::uint32_t current = 0;
        audio_session(inst, [&] {
            for (int b = 0; b < 20; ++b) {
                proc.transport = Transport::empty();
                std::uint32_t t = current;
                for (; t < 128; t += interval) {
                    moving.advance(interval, 44100.0);
                    moving.fuzz(rng);
                    AnyEvent e;
                    e.transport = moving.to_event(t);
                    proc.in.add(e);
                }
                // Carries the overshoot into the next block, as in the parameter test. With
                // interval 100, block 0 gets events at 0 and 100 and leaves current = 72.
                current = t - 128;
                note_block(proc, notes, rng, 128, -1, 128);
            }
        });
    }
    settle(inst, ctx);
}

}  // namespace

// Registration table: id, function and one-line summary. RANDOMIZED marks the entries that draw on
// ctx.seed.
std::vector<TestCase> param_tests() {
    return {
        {"param-set-events", 1, RANDOMIZED, param_set_with_cookies, "flush and process apply values alike"},
        {"param-set-no-cookies", 1, RANDOMIZED, param_set_no_cookies, "as param-set-events without cookies"},
        {"param-set-wrong-namespace", 1, RANDOMIZED, param_wrong_namespace, "events of another space are ignored"},
        {"param-fuzz-basic", 1, RANDOMIZED, param_fuzz_basic, "50 random value sets"},
        {"param-fuzz-bounds", 1, RANDOMIZED, param_fuzz_bounds, "50 value sets at the bounds"},
        {"param-fuzz-sample-accurate", 1, RANDOMIZED, param_fuzz_sample_accurate, "value sets every 1000/100/10 samples"},
        {"param-fuzz-modulation", 1, RANDOMIZED, param_fuzz_modulation, "out-of-range values and poly events"},
        {"param-conversions", 1, 0, param_conversions, "value/text round trips"},
        {"param-default-values", 1, 0, param_default_values, "fresh values equal defaults"},
        {"state-invalid-empty", 1, 0, state_invalid_empty, "an empty stream is rejected"},
        {"state-invalid-random", 1, RANDOMIZED, state_invalid_random, "random bytes are rejected"},
        {"state-reproducibility-basic", 1, RANDOMIZED, state_basic, "save, load into a fresh instance"},
        {"state-reproducibility-buffered", 1, RANDOMIZED, state_buffered, "short writes and reads"},
        {"state-reproducibility-binary", 1, RANDOMIZED, state_binary, "save(load(S)) == S"},
        {"transport-null", 1, RANDOMIZED, transport_null, "free-running, no transport"},
        {"transport-fuzz", 1, RANDOMIZED, transport_fuzz, "random transport per block"},
        {"transport-fuzz-sample-accurate", 1, RANDOMIZED, transport_sample_accurate, "transport events inside blocks"},
    };
}

}  // namespace kelvo::validate
