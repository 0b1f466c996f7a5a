// GUI tests (tier 2): the editor lifecycle, the editor while processing, under automation and across
// a state load. Without an X display only the window-less part runs (create, size, destroy, timers);
// with one, the editor is also embedded into a real parent window, shown and hidden.
#include <dlfcn.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <thread>

#include "validate/catalogue.h"

namespace kelvo::validate {
namespace {

// A parent window from libX11, loaded at run time so the host needs no X11 to build or to run headless.
class ParentWindow {
public:
    ParentWindow() {
        if (!std::getenv("DISPLAY")) return;
        lib_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib_) return;
        open_ = reinterpret_cast<void* (*)(const char*)>(dlsym(lib_, "XOpenDisplay"));
        root_ = reinterpret_cast<unsigned long (*)(void*)>(dlsym(lib_, "XDefaultRootWindow"));
        create_ = reinterpret_cast<unsigned long (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned,
                                                     unsigned long, unsigned long)>(dlsym(lib_, "XCreateSimpleWindow"));
        map_ = reinterpret_cast<int (*)(void*, unsigned long)>(dlsym(lib_, "XMapWindow"));
        destroy_ = reinterpret_cast<int (*)(void*, unsigned long)>(dlsym(lib_, "XDestroyWindow"));
        sync_ = reinterpret_cast<int (*)(void*, int)>(dlsym(lib_, "XSync"));
        close_ = reinterpret_cast<int (*)(void*)>(dlsym(lib_, "XCloseDisplay"));
        if (!open_ || !root_ || !create_ || !map_ || !destroy_ || !sync_ || !close_) return;
        display_ = open_(nullptr);
        if (!display_) return;
        window_ = create_(display_, root_(display_), 0, 0, 1200, 800, 0, 0, 0);
        map_(display_, window_);
        sync_(display_, 0);
    }
    ~ParentWindow() {
        if (display_) {
            destroy_(display_, window_);
            close_(display_);
        }
        if (lib_) dlclose(lib_);
    }
    ParentWindow(const ParentWindow&) = delete;
    ParentWindow& operator=(const ParentWindow&) = delete;
    bool usable() const { return display_ != nullptr; }
    clap_window window() const {
        clap_window w{};
        w.api = CLAP_WINDOW_API_X11;
        w.x11 = window_;
        return w;
    }
    void sync() {
        if (display_) sync_(display_, 0);
    }

private:
    void* lib_ = nullptr;
    void* display_ = nullptr;
    unsigned long window_ = 0;
    void* (*open_)(const char*) = nullptr;
    unsigned long (*root_)(void*) = nullptr;
    unsigned long (*create_)(void*, unsigned long, int, int, unsigned, unsigned, unsigned, unsigned long,
                             unsigned long) = nullptr;
    int (*map_)(void*, unsigned long) = nullptr;
    int (*destroy_)(void*, unsigned long) = nullptr;
    int (*sync_)(void*, int) = nullptr;
    int (*close_)(void*) = nullptr;
};

// One editor of an instance, driven the way an embedding host does.
class Editor {
public:
    Editor(Instance& inst, ParentWindow& parent) : inst_(inst), parent_(parent) {
        gui_ = static_cast<const clap_plugin_gui*>(inst.extension(CLAP_EXT_GUI));
        if (!gui_) throw Skipped("the plug-in has no GUI");
        const clap_plugin* p = inst.plugin();
        if (gui_->is_api_supported(p, CLAP_WINDOW_API_X11, false)) floating_ = false;
        else if (gui_->is_api_supported(p, CLAP_WINDOW_API_X11, true)) floating_ = true;
        else throw Skipped("the GUI supports neither embedded nor floating X11 windows");
    }

    void open() {
        const clap_plugin* p = inst_.plugin();
        timers_before_ = inst_.host.timer_count();
        if (!gui_->create(p, CLAP_WINDOW_API_X11, floating_)) throw Failure("gui.create(x11) returned false");
        gui_->set_scale(p, 1.0);  // may be refused
        std::uint32_t w = 0, h = 0;
        if (gui_->can_resize(p)) {
            w = 900;
            h = 600;
            if (!gui_->adjust_size(p, &w, &h)) throw Failure("gui.adjust_size returned false on a resizable GUI");
            if (!gui_->set_size(p, w, h)) throw Failure("gui.set_size refused the size adjust_size gave");
        }
        if (!gui_->get_size(p, &w, &h)) throw Failure("gui.get_size returned false");
        if (w == 0 || h == 0) throw Failure("gui.get_size reported an empty editor");
        if (parent_.usable() && !floating_) {
            const clap_window win = parent_.window();
            if (!gui_->set_parent(p, &win)) throw Failure("gui.set_parent returned false");
        }
        if (parent_.usable() && !gui_->show(p)) throw Failure("gui.show returned false");
        open_ = true;
    }

    void toggle() {
        if (!parent_.usable()) return;
        const clap_plugin* p = inst_.plugin();
        if (!gui_->hide(p)) throw Failure("gui.hide returned false");
        pump(1);
        if (!gui_->show(p)) throw Failure("gui.show returned false");
    }

    void close() {
        if (!open_) return;
        gui_->destroy(inst_.plugin());
        open_ = false;
        if (inst_.host.timer_count() > timers_before_)
            throw Failure("timers are still registered after gui.destroy");
    }

    // Main thread: timers and callbacks, as an event loop would run them.
    void pump(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            inst_.host.pump_timers();
            inst_.host.run_callbacks();
            parent_.sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ~Editor() {
        if (open_) gui_->destroy(inst_.plugin());
    }

private:
    Instance& inst_;
    ParentWindow& parent_;
    const clap_plugin_gui* gui_ = nullptr;
    bool floating_ = false;
    bool open_ = false;
    std::size_t timers_before_ = 0;
};

HostCaps full() {
    HostCaps caps;
    caps.full = true;
    return caps;
}

void x_gui_lifecycle(TestContext& ctx) {
    auto lib = load(ctx);
    Instance inst(*lib, ctx.plugin_id, full());
    ParentWindow parent;
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    Editor editor(inst, parent);
    editor.open();
    editor.pump(5);
    for (int i = 0; i < 10; ++i) editor.toggle();
    for (int i = 0; i < 10; ++i) {
        editor.close();
        editor.open();
        editor.pump(1);
    }
    editor.close();
    if (std::setlocale(LC_ALL, nullptr) != locale) throw Failure("opening the editor changed the C locale");
    settle(inst, ctx);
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
    const ParamValues before = inst.param_values(infos);
    OutputStream out;
    if (!state->save(inst.plugin(), out.clap())) throw Failure("save() returned false with the editor open");
    {
        InputEvents in;
        in.add_all(fuzz.randomize_at(rng, 0));
        OutputEvents flushed;
        inst.params_ext()->flush(inst.plugin(), in.clap(), flushed.clap());
    }
    editor.pump(2);
    InputStream in(out.bytes());
    if (!state->load(inst.plugin(), in.clap())) throw Failure("load() returned false with the editor open");
    editor.pump(2);
    inst.host.poll();
    const std::string diff = compare_params(inst, infos, before, inst.param_values(infos));
    if (!diff.empty()) throw Failure("values after load with the editor open differ from the saved ones: " + diff);
    editor.close();
    settle(inst, ctx);
}

}  // namespace

std::vector<TestCase> gui_tests() {
    return {
        {"x-gui-lifecycle", 2, 0, x_gui_lifecycle, "editor create/size/show/hide/destroy; timers released"},
        {"x-gui-while-processing", 2, RANDOMIZED, x_gui_while_processing, "editor opened and closed during processing"},
        {"x-gui-under-automation", 2, RANDOMIZED, x_gui_under_automation, "editor open through 1000 automated blocks"},
        {"x-state-with-gui", 2, RANDOMIZED, x_state_with_gui, "save, change, load with the editor open"},
    };
}

}  // namespace kelvo::validate
