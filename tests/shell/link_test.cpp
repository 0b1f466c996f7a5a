// Draining editor events: overflow and load resynchronisation, gesture pairing, shown slots, inactive flush.
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace kelvo::test {
namespace {

// Sending 1025 values after a drained begin for id 7 overflows the link by exactly one event; the
// next block must push all 395 parameter values to engine and host, send no new begin, and close
// the still-open gesture 7 last.
TEST(Link, OverflowResendsEveryValueThenEndsOpenGestures) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    UiLink& link = static_cast<UiLink&>(rig.editor().link());
    link.send(EngineEvent::gesture_begin(7));
    rig.run(8);
    ASSERT_EQ(rig.out.text(), "b7");
    rig.out.clear();

    // Values run from 100 to 1124, so the final send carries 1124, the value the engine must still
    // end up with even though one event was dropped.
    for (int i = 0; i < 1025; ++i) link.send(EngineEvent::param_value(19, 100.0f + static_cast<float>(i)));
    EXPECT_EQ(link.dropped(), 1u);
    rig.engine().record_params = true;
    rig.engine().clear();
    rig.run(8);
    EXPECT_EQ(rig.out.count(CLAP_EVENT_PARAM_VALUE), 395u);
    EXPECT_EQ(rig.out.count(CLAP_EVENT_PARAM_GESTURE_BEGIN), 0u);
    EXPECT_EQ(rig.out.count(CLAP_EVENT_PARAM_GESTURE_END), 1u);
    EXPECT_EQ(rig.out.text().substr(rig.out.text().size() - 3), " e7");
    EXPECT_EQ(rig.engine().params[19], 1124.0f);  // the lost event's value survived in the editor word
    EXPECT_EQ(rig.engine().count, 1u + 395u + 1u);  // transport, every value once, one render
}

// The output "b3 v3=1 e3" shows that an end with no open gesture and a repeated begin are
// swallowed, and only the first end after the begin is forwarded.
TEST(Link, GestureBeginAndEndArePaired) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    UiLink& link = static_cast<UiLink&>(rig.editor().link());
    link.send(EngineEvent::gesture_end(3));    // end without begin: nothing
    link.send(EngineEvent::gesture_begin(3));
    link.send(EngineEvent::gesture_begin(3));  // second begin: nothing
    link.send(EngineEvent::param_value(3, 1.0f));
    link.send(EngineEvent::gesture_end(3));
    link.send(EngineEvent::gesture_end(3));
    rig.run(8);
    EXPECT_EQ(rig.out.text(), "b3 v3=1 e3");
}

// The edit queued before handle_host is replaced by the loaded set: the engine receives all 395
// values once, id 19 ends at 700, and the host hears no events.
TEST(Link, LoadedSetReachesTheEngineWithoutHostEvents) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    rig.editor().edit(19, 300.0f);              // queued before the load: superseded by it
    rig.editor().handle_host(HostState{{{19, 700.0f}, {0, 1.0f}}});
    rig.engine().record_params = true;
    rig.engine().clear();
    rig.run(8);
    // Empty output means loading a set never echoes parameter events back to the host.
    EXPECT_EQ(rig.out.text(), "");
    EXPECT_EQ(rig.engine().count, 1u + 395u + 1u);
    EXPECT_EQ(rig.engine().params[19], 700.0f);
    EXPECT_EQ(rig.engine().params[0], 1.0f);
}

// Without activation, params_flush reports pending editor edits as a begin/value/end triple and
// stores incoming host values, and a later activate seeds the engine from those stored values.
TEST(Link, InactiveFlushEmitsEditsAndTakesHostValues) {
    Rig rig;  // never activated
    rig.editor().edit(19, 250.0f);
    rig.in.param(0, 20, 0.75);
    rig.inst->params_flush(rig.in.list(), rig.out.list());
    EXPECT_EQ(rig.out.text(), "b19 v19=250 e19");
    double v = 0;
    ASSERT_TRUE(rig.inst->param_get_value(20, &v));
    EXPECT_EQ(v, 0.75);
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));  // the engine starts from the flushed values
    EXPECT_EQ(rig.engine().params[19], 250.0f);
    EXPECT_EQ(rig.engine().params[20], 0.75f);
}

// With an active engine, params_flush passes the host's note to the engine (trace "n") and applies
// the editor edit there as well as reporting it to the host.
TEST(Link, ActiveFlushAppliesEventsAndEdits) {
    Rig rig;
    ASSERT_TRUE(rig.inst->activate(48000.0, 1, 1024));
    rig.engine().clear();
    rig.editor().edit(19, 250.0f);
    rig.in.note(CLAP_EVENT_NOTE_ON, 0, 60);
    rig.inst->params_flush(rig.in.list(), rig.out.list());
    EXPECT_EQ(rig.out.text(), "b19 v19=250 e19");
    EXPECT_EQ(rig.engine().trace(), "n");
    EXPECT_EQ(rig.engine().params[19], 250.0f);
}

}  // namespace
}  // namespace kelvo::test
