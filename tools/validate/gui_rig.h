// An editor driven the way an embedding host drives one, inside a real parent window when an X display is
// there; shared by the GUI tests and the re-entering host.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <thread>

#include "validate/library.h"
#include "validate/result.h"

namespace kelvo::validate {

// A parent window from libX11, loaded at run time so the host needs no X11 to build or to run headless.
class ParentWindow {
public:
    // Every early return leaves display_ null, so usable() is false and editors run without a
    // parent. That happens with no DISPLAY, no loadable libX11, any missing symbol, or a failing
    // XOpenDisplay.
    ParentWindow() {
        if (!std::getenv("DISPLAY")) return;
        // RTLD_LOCAL keeps the X11 symbols out of the process-wide symbol scope.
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
        // A 1200×800 window directly under the root at 0,0. XSync then waits until the server has
        // created and mapped it, before any plug-in is parented into it.
        window_ = create_(display_, root_(display_), 0, 0, 1200, 800, 0, 0, 0);
        map_(display_, window_);
        sync_(display_, 0);
    }
    // The window goes before the display connection, and dlclose comes last because the function
    // pointers point into libX11.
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
    // The x11 member carries the window id from XCreateSimpleWindow.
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
    // An embedded X11 editor is preferred, and floating is used only when embedded is unsupported.
    // A missing GUI or no X11 support throws Skipped, not Failure.
    Editor(Instance& inst, ParentWindow& parent) : inst_(inst), parent_(parent) {
        gui_ = static_cast<const clap_plugin_gui*>(inst.extension(CLAP_EXT_GUI));
        if (!gui_) throw Skipped("the plug-in has no GUI");
        const clap_plugin* p = inst.plugin();
        if (gui_->is_api_supported(p, CLAP_WINDOW_API_X11, false)) floating_ = false;
        else if (gui_->is_api_supported(p, CLAP_WINDOW_API_X11, true)) floating_ = true;
        else throw Skipped("the GUI supports neither embedded nor floating X11 windows");
    }

    // Follows a host's order: create, scale, size negotiation, get_size, set_parent, show. The
    // timer count is taken before create, so close() can spot timers the editor left behind.
    // Without a usable parent the editor is created and sized but never parented or shown.
    void open() {
        const clap_plugin* p = inst_.plugin();
        timers_before_ = inst_.host.timer_count();
        if (!gui_->create(p, CLAP_WINDOW_API_X11, floating_)) throw Failure("gui.create(x11) returned false");
        // The result is ignored.
        gui_->set_scale(p, 1.0);  // may be refused
        std::uint32_t w = 0, h = 0;
        // A resizable editor is offered 900×600, and set_size must accept whatever adjust_size
        // returns.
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
        // Floating editors are shown as well whenever a display is there.
        if (parent_.usable() && !gui_->show(p)) throw Failure("gui.show returned false");
        open_ = true;
    }

    // Does nothing when headless. Otherwise it hides, runs one pump round, and shows again.
    void toggle() {
        if (!parent_.usable()) return;
        const clap_plugin* p = inst_.plugin();
        if (!gui_->hide(p)) throw Failure("gui.hide returned false");
        pump(1);
        if (!gui_->show(p)) throw Failure("gui.show returned false");
    }

    // open_ is cleared before the timer check, so a throw here does not make the destructor
    // destroy twice. Example: 2 timers before open() and 3 after destroy fails.
    void close() {
        if (!open_) return;
        gui_->destroy(inst_.plugin());
        open_ = false;
        if (inst_.host.timer_count() > timers_before_)
            throw Failure("timers are still registered after gui.destroy");
    }

    // Main thread: timers and callbacks, as an event loop would run them.
    void pump(int rounds) {
        // Each round fires every registered timer, then runs requested callbacks, then syncs X.
        // The 10 ms sleep means n rounds take at least 10n ms.
        for (int i = 0; i < rounds; ++i) {
            inst_.host.pump_timers();
            inst_.host.run_callbacks();
            parent_.sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bool is_open() const { return open_; }

    // Destroys without the timer check, so unwinding never throws here.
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

}  // namespace kelvo::validate
