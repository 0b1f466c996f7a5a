// Host-integration extensions through the ABI: remote controls, parameter modules, non-destructive
// modulation measured on the output, tail, synced-rate and low-rate texts, voice info, render and
// state context.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "validate/catalogue.h"

namespace kelvo::validate {
namespace {

// Linear search by exact display name, and the first match wins. A missing name throws Skipped
// rather than Failure, so a plug-in without that parameter is passed over instead of failed.
const clap_param_info& by_name(const std::vector<clap_param_info>& infos, const char* name) {
    for (const auto& i : infos)
        if (std::strcmp(i.name, name) == 0) return i;
    throw Skipped(std::string("the plug-in has no parameter named \"") + name + "\"");
}

// Builds a plain value-set event for one parameter at a sample offset within the block; the
// mod-sound test compares it directly against mod_event.
AnyEvent value_event(const clap_param_info& info, double value, std::uint32_t time) {
    return param_value_event(info, value, time, false);
}

// Every target field is the -1 wildcard (note id, port, channel, key), so the amount applies to
// the parameter as a whole rather than to one voice. The info's cookie is copied as well.
AnyEvent mod_event(const clap_param_info& info, double amount, std::uint32_t time) {
    AnyEvent e = make_header(CLAP_EVENT_PARAM_MOD, sizeof(clap_event_param_mod), time);
    e.mod.param_id = info.id;
    e.mod.cookie = info.cookie;
    e.mod.note_id = -1;
    e.mod.port_index = -1;
    e.mod.channel = -1;
    e.mod.key = -1;
    e.mod.amount = amount;
    return e;
}

// Note on port 0, channel 0, with no note id and a fixed velocity of 0.9; the type argument
// chooses the event kind.
AnyEvent note(std::uint16_t type, std::int16_t key, std::uint32_t time) {
    AnyEvent e = make_header(type, sizeof(clap_event_note), time);
    e.note.note_id = -1;
    e.note.port_index = 0;
    e.note.channel = 0;
    e.note.key = key;
    e.note.velocity = 0.9;
    return e;
}

// Formats through the plug-in's own value_to_text into a zeroed 256-byte buffer. A false return is
// a Failure, because every caller compares the text afterwards.
std::string text_of(const Instance& inst, const clap_param_info& info, double value) {
    char buf[256] = {};
    if (!inst.params_ext()->value_to_text(inst.plugin(), info.id, value, buf, sizeof buf))
        throw Failure(std::string("value_to_text failed for ") + info.name);
    return buf;
}

// Walks every page the plug-in lists and checks four things: names, unique page ids and labels,
// and that every non-empty slot names an existing, visible parameter. Each page must also map at
// least one slot. Asking for one page past the count must then fail.
void x_remote_controls(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const clap_plugin_remote_controls* ext = &require_remote_controls(inst);
    const auto infos = require_params(inst);
    const std::uint32_t count = ext->count(inst.plugin());
    std::set<clap_id> page_ids;
    std::set<std::string> names;
    for (std::uint32_t i = 0; i < count; ++i) {
        clap_remote_controls_page page;
        // The page is pre-filled with a non-zero byte pattern. A name field the plug-in leaves
        // unwritten then has no terminating NUL, so it fails the UTF-8 check below.
        std::memset(&page, 0x55, sizeof page);
        if (!ext->get(inst.plugin(), i, &page)) throw Failure("get(" + std::to_string(i) + ") returned false");
        if (!valid_utf8(page.section_name, CLAP_NAME_SIZE) || !valid_utf8(page.page_name, CLAP_NAME_SIZE) ||
            !page.page_name[0])
            throw Failure("page " + std::to_string(i) + " has no valid name");
        // Pages are told apart by section and page name together. Two pages with the same page
        // name in different sections are allowed.
        const std::string label = std::string(page.section_name) + " / " + page.page_name;
        // set::insert reports a repeat through .second == false; the same trick catches repeated
        // labels on the next line.
        if (!page_ids.insert(page.page_id).second) throw Failure("page id " + std::to_string(page.page_id) + " repeats");
        if (!names.insert(label).second) throw Failure("page \"" + label + "\" is listed twice");
        int mapped = 0;
        // Unused slots hold CLAP_INVALID_ID and are skipped, so only real ids count toward mapped.
        for (clap_id id : page.param_ids) {
            if (id == CLAP_INVALID_ID) continue;
            const auto it = std::find_if(infos.begin(), infos.end(), [&](const auto& p) { return p.id == id; });
            if (it == infos.end())
                throw Failure("page \"" + label + "\" names parameter " + std::to_string(id) + ", which does not exist");
            if (it->flags & CLAP_PARAM_IS_HIDDEN)
                throw Failure("page \"" + label + "\" names the hidden parameter " + it->name);
            ++mapped;
        }
        if (mapped == 0) throw Failure("page \"" + label + "\" maps no parameter");
    }
    clap_remote_controls_page page;
    // Index count is one past the last valid page, so any true return means the index was not
    // bounded.
    if (ext->get(inst.plugin(), count, &page)) throw Failure("get past the count returned a page");
    ctx.note = std::to_string(count) + " pages";
    settle(inst, ctx);
}

// Module paths make a tree: no empty component, and all or none of the parameters carry one.
void x_param_modules(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto infos = require_params(inst);
    std::size_t with_module = 0;
    std::set<std::string> modules;
    for (const auto& info : infos) {
        // An empty module string means the parameter carries no module and is left out of both
        // counts.
        const std::string m = info.module;
        if (m.empty()) continue;
        ++with_module;
        modules.insert(m);
        // Each of these patterns would create an empty path component. For example, "Osc//A" and
        // "Osc/" both fail.
        if (m.front() == '/' || m.back() == '/' || m.find("//") != std::string::npos)
            throw Failure(std::string("parameter ") + info.name + " has the malformed module \"" + m + "\"");
    }
    if (with_module == 0) throw Skipped("no parameter names a module");
    // Mixed use fails. For example, 10 parameters of which 8 carry a module gives "2 parameters
    // have no module while others do".
    if (with_module != infos.size())
        throw Failure(std::to_string(infos.size() - with_module) + " parameters have no module while others do");
    // Counts distinct path strings, not tree nodes, so "Osc/A" and "Osc/B" count as two.
    ctx.note = std::to_string(modules.size()) + " modules";
    settle(inst, ctx);
}

// The left channel (port 0, channel 0) of one run, with 512 samples per block. Sample n of block b
// sits at b*512+n, which is how the mod-sound test indexes its ranges.
struct Take {
    std::vector<float> left;  // all blocks, in order
};

// Plays the same phrase on a fresh instance; `extra` adds events to block 3.
Take play(const Library& lib, const TestContext& ctx, const std::vector<AnyEvent>& extra, bool reset_after,
          ParamValues* values_after, std::vector<std::uint8_t>* state_after) {
    // Each call builds a fresh instance, so all runs start from identical state and can be
    // compared sample for sample.
    Instance inst(lib, ctx.plugin_id, HostCaps{});
    const auto infos = inst.param_infos();
    Processor proc(inst, inst.audio_ports(), {});
    Take take;
    // Runs one 512-frame block and appends output port 0, channel 0 to the take.
    const auto block = [&] {
        proc.run(512);
        for (std::uint32_t i = 0; i < 512; ++i) take.left.push_back(static_cast<float>(proc.output_sample(0, 0, i)));
    };
    audio_session(inst, [&] {
        // Note 57 starts at sample 0 of block 0. Blocks 0 to 2 hold the untouched onset, and
        // `extra` lands in block 3 (samples 1536 to 2047).
        proc.in.add(note(CLAP_EVENT_NOTE_ON, 57, 0));
        block();
        block();
        block();
        for (const auto& e : extra) proc.in.add(e);
        block();
        block();
        // With reset the take grows from 5 to 7 blocks: reset(), then the same note again in
        // blocks 5 and 6, at samples 2560 to 3583.
        if (reset_after) {
            inst.plugin()->reset(inst.plugin());
            proc.in.add(note(CLAP_EVENT_NOTE_ON, 57, 0));
            block();
            block();
        }
    });
    // Read after the session ends, so the values include everything processed, the reset among it.
    if (values_after) *values_after = inst.param_values(infos);
    // Without clap.state, state_after is left untouched. Both runs then keep empty vectors, which
    // compare equal.
    if (state_after && inst.state_ext()) *state_after = save_state(inst);
    inst.host.poll();
    return take;
}

// Root mean square over [from, to). The max with 1 turns an empty range into 0 instead of a
// division by zero. For example, samples 0.5 and -0.5 give sqrt(0.5 / 2) = 0.5.
double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(std::max<std::size_t>(to - from, 1)));
}

// A modulation event changes the sound from its sample on, exactly as the same value set by automation
// would, yet the parameter's value and the saved state stay; a reset ends it.
void x_param_mod_sound(TestContext& ctx) {
    auto lib = load(ctx);
    std::vector<clap_param_info> infos;
    {
        // The probe only reads the parameter list; each play call builds its own instance.
        Instance probe(*lib, ctx.plugin_id, HostCaps{});
        infos = require_params(probe);
        probe.host.poll();
    }
    const clap_param_info& volume = by_name(infos, "Volume");
    if (!(volume.flags & CLAP_PARAM_IS_MODULATABLE)) throw Failure("Volume is not flagged modulatable");
    // Offset inside block 3 where both the value event and the modulation event sit.
    constexpr std::uint32_t AT = 200;
    // Half a unit is exact in binary, so the modulated sum and the automated value are the same float.
    const double amount = -0.5;
    // Computed in float. For example, a default of 1.0 gives a target of 0.5, the value the
    // plug-in's default-plus-amount should reach.
    const double target = static_cast<double>(static_cast<float>(volume.default_value) - 0.5f);
    // Volume must have room to go down by 0.5 within its range, or the test is skipped.
    if (target < volume.min_value) throw Skipped("Volume's default is too low to modulate down by 0.5");

    ParamValues plain_values, mod_values;
    std::vector<std::uint8_t> plain_state, mod_state;
    // Three runs. Plain has no event but does reset; automated sets Volume to the target at AT and
    // is not reset (5 blocks); modulated applies -0.5 at AT and resets.
    const Take plain = play(*lib, ctx, {}, true, &plain_values, &plain_state);
    const Take automated = play(*lib, ctx, {value_event(volume, target, AT)}, false, nullptr, nullptr);
    const Take modulated = play(*lib, ctx, {mod_event(volume, amount, AT)}, true, &mod_values, &mod_state);

    // start = 1536 + 200 = 1736, the first sample the events can reach; end = 2560, the end of
    // block 4 and the start of the reset region.
    const std::size_t start = 3 * 512 + AT, end = 5 * 512;
    // Only the first three blocks are measured, since no event has acted there yet.
    if (rms(plain.left, 0, 3 * 512) < 1e-4) throw Failure("the test note is silent");
    // Exact float equality: up to the event, the modulated run must match plain bit for bit.
    for (std::size_t i = 0; i < start; ++i)
        if (modulated.left[i] != plain.left[i])
            throw Failure("the output changed at sample " + std::to_string(i) + ", before the modulation event at " +
                          std::to_string(start));
    // From the event to the reset, modulation must match automation to the same value bit for bit.
    for (std::size_t i = start; i < end; ++i)
        if (modulated.left[i] != automated.left[i])
            throw Failure("modulation to a value sounds different from automation to it, first at sample " +
                          std::to_string(i));
    const double before = rms(plain.left, start, end), after = rms(modulated.left, start, end);
    // Written as a negation so that a NaN rms also fails. The output must fall below 70% of the
    // plain level.
    if (!(after < 0.7 * before))
        throw Failure("modulating Volume down did not lower the output (rms " + std::to_string(before) + " -> " +
                      std::to_string(after) + ")");
    // ParamValues from two separate instances are compared whole, so a single changed value fails.
    if (mod_values != plain_values) throw Failure("modulation changed a parameter's value as the host reads it");
    if (mod_state != plain_state) throw Failure("modulation changed the saved state");
    // After a reset the same note must play at the plain level again. Voice generators carry on across a
    // reset, so the two runs may differ in the last bits, but not by the 0.5 the modulation took away.
    const std::size_t after_reset = 5 * 512;
    double peak = 0, worst = 0;
    // Scans from 2560 to the end of the plain take (3584 samples). The automated take has no reset
    // blocks and is not used here.
    for (std::size_t i = after_reset; i < plain.left.size(); ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(plain.left[i])));
        worst = std::max(worst, std::fabs(static_cast<double>(modulated.left[i]) - plain.left[i]));
    }
    // The tolerance is relative to the plain peak; a peak of 0.4 allows a difference of 0.0004.
    // The negation also fails on NaN.
    if (!(worst <= 1e-3 * peak))
        throw Failure("modulation survived reset(): the output differs by " + std::to_string(worst) + " (peak " +
                      std::to_string(peak) + ")");
    ctx.note = "rms " + std::to_string(before) + " -> " + std::to_string(after);
}

// The tail covers the reverb: a longer decay gives a longer tail, before and during processing.
void x_tail(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    // The tail extension is optional, so a plug-in without it skips the test.
    const auto* tail = static_cast<const clap_plugin_tail*>(inst.extension(CLAP_EXT_TAIL));
    if (!tail) throw Skipped("the plug-in does not implement clap.tail");
    const auto infos = require_params(inst);
    const clap_param_info& reverb = by_name(infos, "Reverb");
    const clap_param_info& decay = by_name(infos, "Reverb Decay");
    // Reverb at 1 and decay at 1 s (the values the failure message refers to) are set by flush
    // while inactive, before any processing.
    flush_events(inst, {value_event(reverb, 1.0, 0), value_event(decay, 1.0, 0)});
    const std::uint32_t short_tail = tail->get(inst.plugin());
    flush_events(inst, {value_event(decay, 8.0, 0)});
    const std::uint32_t long_tail = tail->get(inst.plugin());
    // The longer decay must give a strictly longer tail, and the short tail must already be
    // non-zero.
    if (!(long_tail > short_tail) || short_tail == 0)
        throw Failure("tail " + std::to_string(short_tail) + " -> " + std::to_string(long_tail) +
                      " samples when the reverb decay grows from 1 s to 8 s");
    constexpr double RATE = 44100.0;
    Processor proc(inst, inst.audio_ports(), {RATE, 512});
    std::uint32_t active_short = 0, active_long = 0;
    audio_session(inst, [&] {
        proc.in.add(value_event(decay, 2.0, 0));
        proc.run(512);
        active_short = tail->get(inst.plugin());
        // The decay goes to 9 at sample 100 of the second block, so the second tail reading
        // follows an event inside a processed block.
        proc.in.add(value_event(decay, 9.0, 100));
        proc.run(512);
        active_long = tail->get(inst.plugin());
    });
    // Requires at least 6.5 s worth of samples, 6.5 * 44100 = 286650, for a 7 s rise in decay;
    // that leaves 0.5 s of slack.
    if (!(active_long >= active_short + static_cast<std::uint32_t>(6.5 * RATE)))
        throw Failure("while processing at 44.1 kHz the tail went " + std::to_string(active_short) + " -> " +
                      std::to_string(active_long) + " samples for a decay of 2 s -> 9 s");
    // tail_changes counts the plug-in's tail.changed calls, and any count above zero passes.
    if (inst.host.tail_changes.load() == 0) throw Failure("the tail changed but tail.changed was never called");
    ctx.note = "tail " + std::to_string(active_short) + " -> " + std::to_string(active_long) + " samples";
    settle(inst, ctx);
}

// With Sync on, rates read as note divisions that round-trip; with it off, the lowest rates keep
// their digits.
void x_rate_texts(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto infos = require_params(inst);
    const clap_plugin_params* params = inst.params_ext();
    // Parses a text, formats the value again, and requires the same text. For example, "1/4" must
    // come back as "1/4".
    const auto round_trip = [&](const clap_param_info& info, const std::string& text) {
        double v = 0;
        if (!params->text_to_value(inst.plugin(), info.id, text.c_str(), &v))
            throw Failure(std::string(info.name) + ": text_to_value(\"" + text + "\") failed");
        const std::string again = text_of(inst, info, v);
        if (again != text) throw Failure(std::string(info.name) + ": \"" + text + "\" -> " + std::to_string(v) + " -> \"" + again + "\"");
    };
    struct Low {
        const char* name;
        const char* text;
    };
    // Each rate's minimum, at the sync setting the instance currently has, must format to exactly
    // the listed text and then round-trip.
    for (const Low& low : {Low{"L1 LFO 1 Rate", "0.01 Hz"}, Low{"L2 LFO 2 Rate", "0.01 Hz"}, Low{"Chorus Rate", "0.05 Hz"},
                           Low{"Phaser Rate", "0.05 Hz"}}) {
        const clap_param_info& info = by_name(infos, low.name);
        const std::string t = text_of(inst, info, info.min_value);
        if (t != low.text) throw Failure(std::string(low.name) + " at its minimum reads \"" + t + "\", expected \"" + low.text + "\"");
        round_trip(info, t);
    }
    struct Synced {
        const char* rate;
        const char* sync;
    };
    for (const Synced& s : {Synced{"L1 LFO 1 Rate", "L1 LFO 1 Sync"}, Synced{"L2 LFO 2 Rate", "L2 LFO 2 Sync"},
                            Synced{"Delay Time", "Delay Sync"}}) {
        const clap_param_info& rate = by_name(infos, s.rate);
        // Sync is switched on by flush before the rate's texts are sampled.
        flush_events(inst, {value_event(by_name(infos, s.sync), 1.0, 0)});
        std::vector<std::string> labels;
        // Fine steps: a skewed range crowds the long divisions near its bottom.
        for (int k = 0; k <= 20000; ++k) {
            // Samples 20001 evenly spaced values, at k/20000 of the way from min to max.
            const std::string t = text_of(inst, rate, rate.min_value + (rate.max_value - rate.min_value) * k / 20000.0);
            // Collapses consecutive repeats only, so a text that comes back after a different one
            // is counted twice and breaks the count of 18.
            if (labels.empty() || labels.back() != t) labels.push_back(t);
        }
        // Exactly 18 runs are required, with "1/1" at the bottom of the range and "1/32T" at the
        // top.
        if (labels.size() != 18 || labels.front() != "1/1" || labels.back() != "1/32T")
            throw Failure(std::string(s.rate) + " with sync on shows " + std::to_string(labels.size()) +
                          " texts from \"" + labels.front() + "\" to \"" + labels.back() + "\", expected the 18 divisions");
        for (const auto& l : labels) round_trip(rate, l);
        // Sync is switched off again before the next pair, and the minimum must then show no '/'.
        flush_events(inst, {value_event(by_name(infos, s.sync), 0.0, 0)});
        if (text_of(inst, rate, rate.min_value).find('/') != std::string::npos)
            throw Failure(std::string(s.rate) + " still shows a division with sync off");
    }
    settle(inst, ctx);
}

void x_voice_info(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto* ext = static_cast<const clap_plugin_voice_info*>(inst.extension(CLAP_EXT_VOICE_INFO));
    if (!ext) throw Skipped("the plug-in does not implement clap.voice-info");
    const auto infos = require_params(inst);
    // Every reading must report at least one voice and no more voices than its capacity.
    const auto get = [&](const char* when) {
        clap_voice_info v{};
        if (!ext->get(inst.plugin(), &v)) throw Failure(std::string("voice_info.get failed ") + when);
        if (v.voice_count == 0 || v.voice_count > v.voice_capacity)
            throw Failure(std::string("voice_info ") + when + ": count " + std::to_string(v.voice_count) +
                          ", capacity " + std::to_string(v.voice_capacity));
        return v;
    };
    const clap_voice_info poly = get("at the defaults");
    // L1 Voice is set to 1.0, which the failure text calls Layer 1 solo. Each change is flushed
    // before the next reading.
    flush_events(inst, {value_event(by_name(infos, "L1 Voice"), 1.0, 0)});
    const clap_voice_info solo = get("with Layer 1 solo");
    flush_events(inst, {value_event(by_name(infos, "Layer 2"), 1.0, 0)});
    const clap_voice_info both = get("with Layer 2 on");
    // Solo must lower the count, turning on Layer 2 must raise it above solo, and capacity must
    // not change between the default and Layer 2 readings.
    if (!(solo.voice_count < poly.voice_count) || !(both.voice_count > solo.voice_count) ||
        poly.voice_capacity != both.voice_capacity)
        throw Failure("voice counts " + std::to_string(poly.voice_count) + ", " + std::to_string(solo.voice_count) +
                      ", " + std::to_string(both.voice_count) + " do not follow Voice and Layer 2");
    ctx.note = "voices " + std::to_string(poly.voice_count) + " of " + std::to_string(poly.voice_capacity);
    settle(inst, ctx);
}

// Offline rendering is accepted and plays; the state context gives the same blob as the state.
void x_render_state_context(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, HostCaps{});
    const auto* render = static_cast<const clap_plugin_render*>(inst.extension(CLAP_EXT_RENDER));
    const auto* context = static_cast<const clap_plugin_state_context*>(inst.extension(CLAP_EXT_STATE_CONTEXT));
    // The test is skipped only when both extensions are absent; either one alone is tested.
    if (!render && !context) throw Skipped("the plug-in implements neither clap.render nor clap.state-context");
    if (render) {
        // A true return fails the test.
        if (render->has_hard_realtime_requirement(inst.plugin())) throw Failure("a synth needs no hard real time");
        if (!render->set(inst.plugin(), CLAP_RENDER_OFFLINE)) throw Failure("render.set(offline) returned false");
        Processor proc(inst, inst.audio_ports(), {});
        audio_session(inst, [&] {
            proc.in.add(note(CLAP_EVENT_NOTE_ON, 60, 0));
            proc.run(512);
            proc.run(512);
            // Checked inside the session, after two 512-frame blocks of note 60.
            if (proc.output_peak() <= 0.0) throw Failure("nothing sounds in offline mode");
        });
        // Switching back to realtime must also succeed.
        if (!render->set(inst.plugin(), CLAP_RENDER_REALTIME)) throw Failure("render.set(realtime) returned false");
    }
    if (context && inst.state_ext()) {
        // The blob from state.save is the reference for every context type.
        const auto plain = save_state(inst);
        for (std::uint32_t type : {CLAP_STATE_CONTEXT_FOR_PRESET, CLAP_STATE_CONTEXT_FOR_DUPLICATE,
                                   CLAP_STATE_CONTEXT_FOR_PROJECT}) {
            OutputStream out;
            if (!context->save(inst.plugin(), out.clap(), type)) throw Failure("state_context.save failed");
            // Byte-for-byte equality is required for all three context types.
            if (out.bytes() != plain) throw Failure("state_context.save differs from state.save");
            // Each blob is loaded back under the same type; only the success of the load is
            // checked.
            InputStream in(out.bytes());
            if (!context->load(inst.plugin(), in.clap(), type)) throw Failure("state_context.load failed");
        }
    }
    settle(inst, ctx);
}

}  // namespace

// Registration table: id, function and one-line summary. The third field is 0 in every entry,
// where the other tables mark seed-driven tests RANDOMIZED; none of these tests uses ctx.seed.
std::vector<TestCase> integration_tests() {
    return {
        {"x-remote-controls", 2, 0, x_remote_controls, "every page names existing parameters"},
        {"x-param-modules", 2, 0, x_param_modules, "parameter module paths form a tree"},
        {"x-param-mod-sound", 2, 0, x_param_mod_sound, "PARAM_MOD moves the sound, not the value or state"},
        {"x-tail", 2, 0, x_tail, "the tail grows with the reverb decay"},
        {"x-rate-texts", 2, 0, x_rate_texts, "synced divisions and low rates round-trip"},
        {"x-voice-info", 2, 0, x_voice_info, "voice count follows Voice and Layer 2"},
        {"x-render-state-context", 2, 0, x_render_state_context, "offline render; state context blobs"},
    };
}

}  // namespace kelvo::validate
