// The state blob and the state extension: layout, versions, decode errors and host stream handling.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>

#include "host_fixture.h"
#include "shell/state_blob.h"

namespace kelvo::test {
namespace {

// A host output stream that accepts at most `chunk` bytes per call and interrupts every other call.
struct OStream {
    std::vector<std::uint8_t> bytes;
    std::size_t chunk = 1u << 30;
    bool interrupt = false;
    bool broken = false;  // accepts nothing
    int calls = 0;
    clap_ostream s{this, [](const clap_ostream* st, const void* buf, std::uint64_t n) -> std::int64_t {
                       auto* self = static_cast<OStream*>(st->ctx);
                       if (self->broken) return 0;
                       if (self->interrupt && self->calls++ % 2 == 0) {
                           errno = EINTR;
                           return -1;
                       }
                       const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, self->chunk));
                       const auto* p = static_cast<const std::uint8_t*>(buf);
                       self->bytes.insert(self->bytes.end(), p, p + take);
                       return static_cast<std::int64_t>(take);
                   }};
};

struct IStream {
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
    bool fail = false;
    clap_istream s{this, [](const clap_istream* st, void* buf, std::uint64_t n) -> std::int64_t {
                       auto* self = static_cast<IStream*>(st->ctx);
                       if (self->fail) return -1;
                       const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, self->bytes.size() - self->pos));
                       std::memcpy(buf, self->bytes.data() + self->pos, take);
                       self->pos += take;
                       return static_cast<std::int64_t>(take);
                   }};
    explicit IStream(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

std::vector<std::uint8_t> blob(std::uint32_t version, std::vector<std::pair<std::uint32_t, float>> entries,
                               float zoom = 1.5f) {
    std::vector<std::uint8_t> out = {'W', 'F', 'T', 'L'};
    put_u32(out, version);
    put_u32(out, static_cast<std::uint32_t>(entries.size()));
    for (auto [id, v] : entries) {
        put_u32(out, id);
        put_u32(out, std::bit_cast<std::uint32_t>(v));
    }
    if (version >= 2) put_u32(out, std::bit_cast<std::uint32_t>(zoom));
    if (version >= 3) put_u32(out, 0);
    return out;
}

TEST(State, SavedBlobHasTheDocumentedLayoutAndRoundTrips) {
    Rig rig;
    rig.editor().edit(19, 432.0f);
    rig.editor().preset() = {"Warm", "a comment", "factory:Warm", true, false};
    rig.inst->main_thread()->gui.zoom = 1.25f;
    OStream out;
    out.chunk = 7;         // short writes are continued
    out.interrupt = true;  // and interrupted ones retried
    ASSERT_TRUE(rig.inst->state_save(&out.s));

    std::size_t ui_bytes = 0;
    for (const auto& [k, v] : rig.editor().ui_state()) ui_bytes += 4 + k.size() + v.size();
    EXPECT_EQ(out.bytes.size(), 12 + 8 * 395 + 4 + 4 + ui_bytes);
    EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.begin() + 4), "WFTL");
    EXPECT_EQ(out.bytes[4], 3);

    Rig other;
    IStream in(out.bytes);
    ASSERT_TRUE(other.inst->state_load(&in.s));
    EXPECT_EQ(other.editor().model().get(19), 432.0f);
    EXPECT_EQ(other.editor().ui_state(), rig.editor().ui_state());
    EXPECT_EQ(other.inst->main_thread()->gui.zoom, 1.25f);
    EXPECT_EQ(other.host.rescans, 1);
    EXPECT_EQ(other.host.flush_requests, 1);
}

TEST(State, WriteFailures) {
    Rig rig;
    OStream out;
    out.broken = true;  // a write that accepts 0 bytes
    EXPECT_FALSE(rig.inst->state_save(&out.s));
    EXPECT_STREQ(rig.inst->last_error(), "could not write state");
    IStream in({});
    in.fail = true;
    EXPECT_FALSE(rig.inst->state_load(&in.s));
    EXPECT_STREQ(rig.inst->last_error(), "could not read state");
}

TEST(State, OlderVersionsDecode) {
    Rig rig;
    rig.inst->main_thread()->gui.zoom = 2.0f;
    IStream v1(blob(1, {{19, 500.0f}, {999, 1.0f}, {0, 1.0f}}));
    ASSERT_TRUE(rig.inst->state_load(&v1.s));
    EXPECT_EQ(rig.editor().model().get(19), 500.0f);
    EXPECT_EQ(rig.editor().model().get(0), 1.0f);  // the unknown id 999 is skipped, later entries still load
    EXPECT_EQ(rig.inst->main_thread()->gui.zoom, 2.0f);  // version 1 has no zoom

    IStream v2(blob(2, {{19, 600.0f}}, 1.4f));
    ASSERT_TRUE(rig.inst->state_load(&v2.s));
    EXPECT_EQ(rig.editor().model().get(19), 600.0f);
    EXPECT_EQ(rig.editor().model().get(0), 2.0f);  // absent entries return to their defaults
    EXPECT_EQ(rig.inst->main_thread()->gui.zoom, 1.5f);  // snapped
}

TEST(State, DecodeErrorsLeaveTheInstanceUnchanged) {
    auto truncated_ui = blob(3, {{19, 1.0f}});
    truncated_ui.back() = 1;  // claims one pair that is not there
    auto short_entries = blob(2, {{19, 1.0f}, {20, 1.0f}});
    short_entries.resize(short_entries.size() - 5);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* detail;
    } cases[] = {
        {"version 4", blob(4, {}), "labs.ondrel.kelvo2: state version 4 is newer than this build supports (3)\n"},
        {"version 0", blob(0, {}), "labs.ondrel.kelvo2: state version 0 is older than any this build reads (1 to 3)\n"},
        {"bad magic", {'W', 'F', 'T', 'X', 3, 0, 0, 0, 0, 0, 0, 0}, "labs.ondrel.kelvo2: not weftline state (bad magic)\n"},
        {"three bytes", {'W', 'F', 'T'}, "labs.ondrel.kelvo2: not weftline state (bad magic)\n"},
        {"ten bytes", {'W', 'F', 'T', 'L', 3, 0, 0, 0, 0, 0}, "labs.ondrel.kelvo2: state is truncated\n"},
        {"entries cut", short_entries, "labs.ondrel.kelvo2: state is truncated\n"},
        {"ui cut", truncated_ui, "labs.ondrel.kelvo2: state is truncated\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.editor().edit(19, 432.0f);
        IStream in(c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rig.inst->state_load(&in.s));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.detail);
        EXPECT_STREQ(rig.inst->last_error(), "invalid state (details on stderr)");
        EXPECT_EQ(rig.editor().model().get(19), 432.0f);
    }
}

// A host compares the values it keeps when told to rescan; inside its own load it has not restored them
// yet and would take the loaded state for an edit. The rescan comes from the main-thread callback, or at
// once from a host that offers no callback.
TEST(State, LoadAsksForTheRescanThroughTheMainThreadCallback) {
    Rig author;
    author.editor().edit(19, 432.0f);
    OStream saved;
    ASSERT_TRUE(author.inst->state_save(&saved.s));

    static int callbacks = 0;
    callbacks = 0;
    Rig rig;
    rig.host.host.request_callback = [](const clap_host*) { ++callbacks; };
    IStream in(saved.bytes);
    ASSERT_TRUE(rig.inst->state_load(&in.s));
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(rig.host.rescans, 0);
    const clap_plugin* p = rig.inst->clap();
    p->on_main_thread(p);
    EXPECT_EQ(rig.host.rescans, 1);
    p->on_main_thread(p);
    EXPECT_EQ(rig.host.rescans, 1) << "one load, one rescan";
}

// A host that opens a saved project loads the state, sends back the values it kept beside it, activates
// and processes. Anything the plug-in pushed back would read as a user's edit and mark the project
// modified, so the host must hear nothing and read back the saved values.
TEST(State, OpeningASavedProjectSendsTheHostNothing) {
    const std::pair<clap_id, float> saved[] = {{0, 1.0f}, {19, 2500.0f}, {20, 0.35f}, {51, 3.0f}, {172, 1.0f}};
    Rig author;
    for (auto [id, v] : saved) author.editor().edit(id, v);
    OStream blob_out;
    ASSERT_TRUE(author.inst->state_save(&blob_out.s));

    for (const bool echo_while_inactive : {true, false}) {
        SCOPED_TRACE(echo_while_inactive ? "values echoed by a main-thread flush" : "values echoed in the first block");
        Rig rig;
        IStream in(blob_out.bytes);
        ASSERT_TRUE(rig.inst->state_load(&in.s));
        for (auto [id, v] : saved) rig.in.param(0, id, v);
        if (echo_while_inactive) {
            rig.inst->params_flush(rig.in.list(), rig.out.list());
            rig.in.clear();
        }
        ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
        ASSERT_TRUE(rig.inst->start_processing());
        for (int block = 0; block < 4; ++block) {
            ASSERT_EQ(rig.run(256), CLAP_PROCESS_CONTINUE);
            rig.in.clear();
            double value = 0.0;
            ASSERT_TRUE(rig.inst->param_get_value(19, &value));  // a main-thread read pumps the editor
        }
        rig.inst->params_flush(rig.in.list(), rig.out.list());
        EXPECT_EQ(rig.out.text(), "");
        for (auto [id, v] : saved) {
            double value = 0.0;
            ASSERT_TRUE(rig.inst->param_get_value(id, &value));
            EXPECT_EQ(value, v) << "parameter " << id;
        }
    }
}

TEST(State, BusyEditorRefusesSaveAndLoad) {
    Rig rig;
    auto use = rig.editor().try_use();
    OStream out;
    EXPECT_FALSE(rig.inst->state_save(&out.s));
    EXPECT_STREQ(rig.inst->last_error(), "editor state is busy");
    IStream in(blob(3, {{19, 500.0f}}));
    EXPECT_FALSE(rig.inst->state_load(&in.s));
    EXPECT_STREQ(rig.inst->last_error(), "editor state is busy");
    EXPECT_EQ(rig.editor().model().get(19), 1000.0f);
}

TEST(StateBlob, LongTextIsCutAtACharacterBoundary) {
    const std::string key = "k";
    std::string value(65534, 'a');
    value += "\xE2\x82\xAC";  // a 3-byte character straddling the 65535-byte limit
    const auto bytes = encode_state(PARAMS, std::vector<float>(395, 0.0f), {{key, value}}, 1.0f);
    auto ids = std::get<ParamIds>(ParamIds::build(PARAMS));
    auto decoded = decode_state(bytes, ids);
    ASSERT_TRUE(std::holds_alternative<DecodedState>(decoded));
    const auto& ui = *std::get<DecodedState>(decoded).ui;
    ASSERT_EQ(ui.size(), 1u);
    EXPECT_EQ(ui[0].second, std::string(65534, 'a'));
}

}  // namespace
}  // namespace kelvo::test
