// The full test list and the helpers shared by test bodies.
#include "validate/catalogue.h"

#include <cstdio>

namespace kelvo::validate {

// "?" covers any value outside the five enumerators.
const char* verdict_name(Verdict v) {
    switch (v) {
    case Verdict::Pass: return "PASS";
    case Verdict::Warn: return "WARN";
    case Verdict::Skip: return "SKIP";
    case Verdict::Fail: return "FAIL";
    case Verdict::Crash: return "CRASH";
    }
    return "?";
}

const std::vector<TestCase>& catalogue() {
    // The list is built once, on the first call, by appending each group in this order, which is
    // the order tests are listed and searched. Pointers returned by find_test stay valid for the
    // rest of the program.
    static const std::vector<TestCase> all = [] {
        std::vector<TestCase> v = process_tests();
        for (auto& t : param_tests()) v.push_back(t);
        for (auto& t : extra_tests()) v.push_back(t);
        for (auto& t : gui_tests()) v.push_back(t);
        for (auto& t : reentry_tests()) v.push_back(t);
        for (auto& t : notify_tests()) v.push_back(t);
        for (auto& t : preset_tests()) v.push_back(t);
        for (auto& t : integration_tests()) v.push_back(t);
        for (auto& t : remote_tests()) v.push_back(t);
        return v;
    }();
    return all;
}

// Linear search: the first test with exactly this name is returned, or null when none matches.
const TestCase* find_test(const std::string& name) {
    for (const auto& t : catalogue())
        if (name == t.name) return &t;
    return nullptr;
}

// A warning outranks a note as the message, and ctx.warn keeps only the first warning.
Outcome run_test(const TestCase& test, TestContext& ctx) {
    Outcome out;
    try {
        test.fn(ctx);
        if (!ctx.warning.empty()) {
            out.verdict = Verdict::Warn;
            out.message = ctx.warning;
        } else {
            out.message = ctx.note;
        }
    } catch (const Skipped& s) {
        // Skipped and Failure are caught ahead of the general handler, which reports any other
        // standard exception as a failure prefixed "host error: ".
        out = {Verdict::Skip, s.what()};
    } catch (const Failure& f) {
        out = {Verdict::Fail, f.what()};
    } catch (const std::exception& e) {
        out = {Verdict::Fail, std::string("host error: ") + e.what()};
    }
    return out;
}

std::unique_ptr<Library> load(const TestContext& ctx) { return Library::load(ctx.path); }

void settle(Instance& instance, TestContext& ctx) {
    instance.host.poll();
    // Only the host's first warning is passed on.
    if (instance.host.warnings() > 0) ctx.warn(instance.host.first_warning());
    // Unbalanced gestures break host undo and automation recording; every test watches for them.
    if (!instance.host.gesture_error().empty()) ctx.warn(instance.host.gesture_error());
}

void flush_events(Instance& inst, const std::vector<AnyEvent>& events) {
    InputEvents in;
    in.add_all(events);
    OutputEvents out;
    // Output events from the flush are fed to gesture tracking, so unbalanced gestures surface in
    // settle.
    inst.params_ext()->flush(inst.plugin(), in.clap(), out.clap());
    for (const auto& e : out.events()) inst.host.track_gestures(e.header);
}

std::vector<std::uint8_t> save_state(Instance& inst) {
    OutputStream out;
    // A false return throws Failure, which run_test turns into a FAIL verdict.
    if (!inst.state_ext()->save(inst.plugin(), out.clap())) throw Failure("save() returned false");
    return out.bytes();
}

void load_state(Instance& inst, const std::vector<std::uint8_t>& bytes) {
    InputStream in(bytes);
    if (!inst.state_ext()->load(inst.plugin(), in.clap())) throw Failure("load() returned false");
}

void require_audio_ports(const Instance& instance) {
    if (!instance.audio_ports_ext()) throw Skipped("the plug-in does not implement clap.audio-ports");
}

const clap_plugin_remote_controls& require_remote_controls(const Instance& instance) {
    const void* ext = instance.extension(CLAP_EXT_REMOTE_CONTROLS);
    // The main id is tried first, then the compat id. A plug-in without either is skipped, and one
    // offering zero pages fails.
    if (!ext) ext = instance.extension(CLAP_EXT_REMOTE_CONTROLS_COMPAT);
    if (!ext) throw Skipped("the plug-in does not implement clap.remote-controls");
    const auto& remote = *static_cast<const clap_plugin_remote_controls*>(ext);
    if (remote.count(instance.plugin()) == 0) throw Failure("clap.remote-controls offers no page");
    return remote;
}

std::vector<clap_param_info> require_params(Instance& instance) {
    if (!instance.params_ext()) throw Skipped("the plug-in does not implement clap.params");
    auto infos = instance.param_infos();
    // A missing params extension and an empty parameter list both skip rather than fail.
    if (infos.empty()) throw Skipped("the plug-in has no parameters");
    return infos;
}

void note_block(Processor& proc, NoteGenerator& notes, Rng& rng, std::uint32_t frames, int lo, int hi) {
    proc.apoll();
    proc.fill_noise(rng);
    proc.in.add_all(notes.generate(rng, frames, lo, hi));
    proc.run(frames);
}

bool voice_overlap(Instance& instance) {
    const auto* ext = static_cast<const clap_plugin_voice_info*>(instance.extension(CLAP_EXT_VOICE_INFO));
    clap_voice_info info{};
    // Returns false when the extension is missing, get fails or the overlapping-notes flag is
    // clear.
    return ext && ext->get(instance.plugin(), &info) && (info.flags & CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES);
}

std::string hex(std::uint64_t v) {
    char buf[24];
    // Writes lower-case hex with a 0x prefix, so 255 gives "0xff". The largest value needs 18
    // characters, which fits the 24-byte buffer.
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace kelvo::validate
