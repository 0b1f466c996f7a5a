// GUI tests (tier 2): the editor lifecycle, the editor while processing, under automation and across
// a state load. Without an X display only the window-less part runs (create, size, destroy, timers);
// with one, the editor is also embedded into a real parent window, shown and hidden.
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <thread>

#include "validate/catalogue.h"
#include "validate/gui_rig.h"

namespace kelvo::validate {
namespace {

// Every GUI test uses an instance built with the full host capabilities.
HostCaps full() {
    HostCaps caps;
    caps.full = true;
    return caps;
}

void x_gui_lifecycle(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, full());
    ParentWindow parent;
    // Captured before the Editor is constructed, so anything the editor does to the locale is
    // caught.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    Editor editor(inst, parent);
    editor.open();
    editor.pump(5);
    // Ten toggles, an even number, leave the editor as open() left it.
    for (int i = 0; i < 10; ++i) editor.toggle();
    for (int i = 0; i < 10; ++i) {
        editor.close();
        editor.open();
        editor.pump(1);
    }
    editor.close();
    if (std::setlocale(LC_ALL, nullptr) != locale) throw Failure("opening the editor changed the C locale");
    settle(inst, ctx);
    // Without a usable parent the test still passes; the note says only the window-less part ran.
    if (!parent.usable()) ctx.note = "no X display: window-less part only";
}

void x_gui_while_processing(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, full());
    ParentWindow parent;
    Editor editor(inst, parent);
    const auto infos = inst.params_ext() ? inst.param_infos() : std::vector<clap_param_info>{};
    ParamFuzzer fuzz(infos);
    NoteGenerator notes(inst.note_ports());
    Rng rng(ctx.seed);
    Processor proc(inst, inst.audio_ports(), {});
    audio_session(inst, [&] {
        for (int b = 0; b < 40; ++b) {
            // Open at block 5 and close at block 30 are posted from the audio thread. Every fourth
            // block posts a pump, ten in all.
            if (b == 5) inst.host.post_main([&] { editor.open(); }, true);
            if (b == 30) inst.host.post_main([&] { editor.close(); }, true);
            if (b % 4 == 0) inst.host.post_main([&] { editor.pump(1); }, false);
            proc.in.add_all(fuzz.generate(rng, 512, -10, 200));
            note_block(proc, notes, rng, 512, -4, 64);
        }
    });
    editor.close();
    settle(inst, ctx);
}

void x_gui_under_automation(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, full());
    ParentWindow parent;
    Editor editor(inst, parent);
    const auto infos = require_params(inst);
    ParamFuzzer fuzz(infos);
    Rng rng(ctx.seed);
    editor.open();
    Processor proc(inst, inst.audio_ports(), {});
    audio_session(inst, [&] {
        // A full random parameter set at frame 0 of each of 1000 blocks. Every fourth block posts
        // a pump, 250 in all.
        for (int b = 0; b < 1000; ++b) {
            proc.in.add_all(fuzz.randomize_at(rng, 0));
            if (b % 4 == 0) inst.host.post_main([&] { editor.pump(1); }, false);
            proc.run(512);
        }
    });
    editor.pump(3);
    editor.close();
    settle(inst, ctx);
}

void x_state_with_gui(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, full());
    ParentWindow parent;
    Editor editor(inst, parent);
    const clap_plugin_state* state = inst.state_ext();
    if (!state) throw Skipped("the plug-in does not implement clap.state");
    const auto infos = require_params(inst);
    ParamFuzzer fuzz(infos);
    Rng rng(ctx.seed);
    editor.open();
    editor.pump(2);
    // Captured before save, so the load must bring back exactly these values.
    const ParamValues before = inst.param_values(infos);
    OutputStream out;
    // Calls clap.state directly rather than through the save and load helpers, so each return
    // value is checked with the editor open.
    if (!state->save(inst.plugin(), out.clap())) throw Failure("save() returned false with the editor open");
    {
        InputEvents in;
        in.add_all(fuzz.randomize_at(rng, 0));
        OutputEvents flushed;
        // Changes every parameter through flush while inactive. The output events are discarded
        // when `flushed` leaves scope.
        inst.params_ext()->flush(inst.plugin(), in.clap(), flushed.clap());
    }
    editor.pump(2);
    InputStream in(out.bytes());
    if (!state->load(inst.plugin(), in.clap())) throw Failure("load() returned false with the editor open");
    editor.pump(2);
    // Serves any main-thread requests the load made before the values are read.
    inst.host.poll();
    const std::string diff = compare_params(inst, infos, before, inst.param_values(infos));
    if (!diff.empty()) throw Failure("values after load with the editor open differ from the saved ones: " + diff);
    editor.close();
    settle(inst, ctx);
}

}  // namespace

// Only x-gui-lifecycle draws no random numbers; the other three use ctx.seed and carry RANDOMIZED.
std::vector<TestCase> gui_tests() {
    return {
        {"x-gui-lifecycle", 2, 0, x_gui_lifecycle, "editor create/size/show/hide/destroy; timers released"},
        {"x-gui-while-processing", 2, RANDOMIZED, x_gui_while_processing, "editor opened and closed during processing"},
        {"x-gui-under-automation", 2, RANDOMIZED, x_gui_under_automation, "editor open through 1000 automated blocks"},
        {"x-state-with-gui", 2, RANDOMIZED, x_state_with_gui, "save, change, load with the editor open"},
    };
}

}  // namespace kelvo::validate
