// A test plug-in built from the shell template: it renders one marker sample where each event took effect,
// so a WAV shows whether every event reached the engine at its exact sample.
#include <cmath>
#include <cstring>

#include "patch/params.h"
#include "shell/instance.h"

namespace {

// Channel 0: the key of each note-on. Channel 1: 1000 + key for note-offs, 2000 + data for CC,
// 3000 + raw bend / 16, 4000 + value for channel pressure, 5000 + key for poly pressure.
class MarkerEngine {
public:
    explicit MarkerEngine(float) noexcept {}
    void note(kelvo::NoteEvent n) noexcept {
        using Tag = kelvo::NoteEvent::Tag;
        if (n.tag == Tag::On) pending_[0] += static_cast<float>(n.key());
        else if (n.tag == Tag::Off) pending_[1] += 1000.0f + static_cast<float>(n.key());
        else if (n.tag == Tag::Bend) pending_[1] += 3000.0f + static_cast<float>(n.bend_raw() / 16);
        else if (n.tag == Tag::Midi && (n.status() & 0xF0) == 0xB0) pending_[1] += 2000.0f + n.data2();
        else if (n.tag == Tag::Midi && (n.status() & 0xF0) == 0xD0) pending_[1] += 4000.0f + n.data1();
        else if (n.tag == Tag::Midi && (n.status() & 0xF0) == 0xA0) pending_[1] += 5000.0f + n.data1();
    }
    void set_param(std::uint32_t, float) noexcept {}
    void transport(const kelvo::Transport&) noexcept {}
    void process(std::span<float* const> channels, std::uint32_t frames) noexcept {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            std::fill(channels[c], channels[c] + frames, 0.0f);
            channels[c][0] = pending_[c];
        }
        pending_[0] = pending_[1] = 0.0f;
    }
    void reset() noexcept {}
    void shown(std::uint16_t, std::uint16_t) noexcept {}
    bool scope(kelvo::ScopeSink) noexcept { return false; }
    void meters(kelvo::MeterSink) noexcept {}
    void values(kelvo::ValueSink) noexcept {}

private:
    float pending_[2] = {};
};

const char* const FEATURES[] = {"instrument", nullptr};
const clap_plugin_descriptor DESCRIPTOR = {CLAP_VERSION, "labs.ondrel.kelvo2.marker", "marker", "Ondrel Labs",
                                           "", "", "", "0.0.1", "", FEATURES};

std::uint32_t count(const clap_plugin_factory*) { return 1; }
const clap_plugin_descriptor* descriptor(const clap_plugin_factory*, std::uint32_t i) {
    return i == 0 ? &DESCRIPTOR : nullptr;
}
const clap_plugin* create(const clap_plugin_factory*, const clap_host* host, const char* id) {
    if (!host || !id || std::strcmp(id, DESCRIPTOR.id) != 0) return nullptr;
    return (new kelvo::Instance<MarkerEngine>(host, &DESCRIPTOR, kelvo::PARAMS))->clap();
}
const clap_plugin_factory FACTORY = {count, descriptor, create};

bool init(const char*) { return true; }
void deinit() {}
const void* factory(const char* id) { return id && std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &FACTORY : nullptr; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry = {CLAP_VERSION, init, deinit,
                                                                                      factory};
