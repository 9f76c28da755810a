// The panel's worker against the stand-in runtime: its start-up and the
// texts of each failure, the frame loop, the stop, and the starts that
// overlap an abandoned worker or the application's close.
#include <future>

#include "common/texts.h"
#include "vr/panel.h"
#include "vr/runtime.h"
#include "worker_fixture.h"

using namespace brivane;
using namespace std::chrono_literals;
using fixture::count;
using fixture::VrTest;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<std::string> start_up = {
    "init 2",
    "valid IVRSystem_026",
    "table FnTable:IVRSystem_026",
    "table FnTable:IVROverlay_028",
    "CreateOverlay lol.brivane.wrist|Brivane \u00B7 Poignet",
    "SetOverlayWidthInMeters 0.22",
    "SetOverlayAlpha 0.96",
};

// n must not exceed the seven entries, as the iterator is advanced unchecked. first(3) ends with
// the system table request, so it fits a start that fails on that very call.
std::vector<std::string> first(std::size_t n) { return {start_up.begin(), start_up.begin() + std::ptrdiff_t(n)}; }

// The record's first n lines: later frames may have come since.
std::vector<std::string> opening(std::size_t n) {
    auto calls = standin::calls();
    // The min keeps resize() from padding a short record with empty strings: with 3 calls recorded
    // and n = 7, three lines come back.
    calls.resize(std::min(n, calls.size()));
    return calls;
}

// v is a copy, so start_up can be passed and extended without being changed, and calls can be
// nested.
std::vector<std::string> plus(std::vector<std::string> v, const std::vector<std::string>& more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

}  // namespace

TEST_F(VrTest, StartUpFailuresGiveTheirTextAndReleaseTheConnection) {
    using S = standin::Script;
    // An expected record includes the failing call itself, then a shutdown if init had succeeded.
    // A refused init made no connection, so nothing follows it. With width_error the record is
    // first(6), up to SetOverlayWidthInMeters, then the shutdown, with no alpha call between.
    struct Case {
        const char* what;
        S script;
        std::string_view text;
        std::vector<std::string> calls;
    } cases[] = {
        {"refused", S{.init_error = 108}, texts::vr_unavailable, first(1)},
        {"no system 026", S{.system_offered = false}, texts::vr_unavailable, plus(first(2), {"shutdown"})},
        {"no system table", S{.system_table_error = 105}, texts::vr_no_system, plus(first(3), {"shutdown"})},
        {"no overlay table", S{.overlay_table_error = 105}, texts::vr_no_overlay, plus(first(4), {"shutdown"})},
        {"key taken", S{.create_error = 5}, texts::vr_key_taken, plus(first(5), {"shutdown"})},
        {"width refused", S{.width_error = 7}, texts::vr_width_refused, plus(first(6), {"shutdown"})},
        {"alpha refused", S{.alpha_error = 7}, texts::vr_alpha_refused, plus(first(7), {"shutdown"})},
    };
    for (const auto& c : cases) {
        standin::reset(c.script);
        auto r = set(true, "left");
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.text) << c.what;
        // The whole record is compared without a wait: a failed start must have disconnected
        // before set() returns.
        EXPECT_EQ(standin::calls(), c.calls) << c.what;
    }
    // Each failure left the slot empty: a good runtime now starts at once.
    standin::reset();
    ASSERT_TRUE(set(true, "left").ok());
    EXPECT_EQ(opening(7), start_up);
    EXPECT_TRUE(wait_for("ShowOverlay"));
    auto calls = standin::calls();
    // Entries 7 to 10 are the first frame, after the seven start-up lines: find the device, place
    // the overlay, upload, show. ShowOverlay comes last, so having waited for it means that these
    // entries exist.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 7, calls.begin() + 11),
              (std::vector<std::string>{"GetTrackedDeviceIndexForControllerRole 1", "SetOverlayTransformTrackedDeviceRelative 3", "SetOverlayRaw 480x320x4", "ShowOverlay"}));
    EXPECT_EQ(standin::most_live_connections(), 1);
}

TEST_F(VrTest, FontFailureIsTheStartReport) {
    fixture::TempDir empty;
    // The lambda keeps the override to this one set() call. system_root() sets SystemRoot only
    // once per process, so a value left behind would not be corrected by a later test.
    auto r = [&] {
        fixture::ScopedVariable root("SystemRoot", empty.path());
        return set(true, "right");
    }();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), texts::font_unreadable);
    // The font failure ends the start after CreateOverlay and before the width is set, so there is
    // already a connection to release.
    EXPECT_EQ(standin::calls(), plus(first(5), {"shutdown"}));
}

TEST_F(VrTest, HandsAndDisabling) {
    // The hand is checked even when disabling, and must match exactly: a capital, a leading space
    // or an empty text is refused. Disabling with nothing running succeeds.
    struct Case {
        bool enabled;
        const char* hand;
        bool ok;
    } cases[] = {
        {false, "left", true}, {false, "right", true}, {false, "Left", false},
        {true, " left", false}, {true, "", false},     {false, "droite", false},
    };
    for (const auto& c : cases) {
        auto r = set(c.enabled, c.hand);
        EXPECT_EQ(r.ok(), c.ok) << c.hand;
        if (!c.ok) {
            EXPECT_EQ(r.error(), texts::vr_bad_hand) << c.hand;
        }
    }
    // Neither a refused hand nor disabling an empty slot may reach the runtime.
    EXPECT_TRUE(standin::calls().empty());

    ASSERT_TRUE(set(true, "left").ok());
    ASSERT_TRUE(wait_for("ShowOverlay"));
    ASSERT_TRUE(set(false, "left").ok());
    // Disabling returns once the worker has hidden the panel and disconnected.
    auto calls = standin::calls();
    // Stops the test here if the record is too short, since end() - 2 below would then point
    // before its beginning.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"HideOverlay", "shutdown"}));
}

TEST_F(VrTest, UploadsTheCallStateAtItsPlace) {
    OverlayState state;
    state.room = "Salon";
    state.ping = 31;
    state.speakers = {"Inès"};
    // Set before the start, so that the first frame already has this state to draw.
    call_state->set(state);
    ASSERT_TRUE(set(true, "right").ok());
    ASSERT_TRUE(wait_for("ShowOverlay"));
    // At least one, not exactly one: later frames may have placed the overlay again.
    EXPECT_GE(count(standin::calls(), "SetOverlayTransformTrackedDeviceRelative 4"), 1);
    auto font = vr::Font::parse(fixture::read_bytes(fixture::dejavu));
    ASSERT_TRUE(font);
    // The expected picture is rendered here from the same font and state, so this checks that the
    // worker delivers render_panel's bytes unchanged, not how they look.
    EXPECT_EQ(standin::last_picture(), vr::render_panel(*font, state));
    // Three rows of four. The fourth column is the offset from the controller, (0, 0.03, 0.11) in
    // metres; the rest is a turn of -60 degrees about the x axis, with cosine 0.5 and sine -0.866.
    EXPECT_EQ(standin::last_transform(),
              (std::vector<float>{1, 0, 0, 0, 0, 0.5f, 0.866f, 0.03f, 0, -0.866f, 0.5f, 0.11f}));

    // The next frame shows what the page pushed since; an empty slot gives
    // the no-call picture.
    const long shown = count(standin::calls(), "ShowOverlay");
    call_state->set(std::nullopt);
    // Two more shows, because a frame under way may have read the old state already. If 3 were
    // counted, the 4th may still show the call, but the 5th began after the slot was emptied.
    ASSERT_TRUE(wait_for("ShowOverlay", shown + 2));
    EXPECT_EQ(standin::last_picture(), vr::render_panel(*font, std::nullopt));
}

TEST_F(VrTest, HandSwitchIsDrawnWithoutWaitingForTheFrame) {
    // A frame wait far longer than the test allows: only the switch can
    // bring the next frame.
    ASSERT_TRUE(set(true, "left", {.frame_wait = 60s}).ok());
    const auto before = Clock::now();
    ASSERT_TRUE(set(true, "right").ok());
    EXPECT_LT(Clock::now() - before, 100ms);  // the running worker is only told
    ASSERT_TRUE(wait_for("ShowOverlay", 1, 2s));
    auto calls = standin::calls();
    // The comparison runs to the end of the record, so it also requires that no frame for the left
    // hand, role 1, was drawn before the switch.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 7, calls.end()),
              (std::vector<std::string>{"GetTrackedDeviceIndexForControllerRole 2", "SetOverlayTransformTrackedDeviceRelative 4", "SetOverlayRaw 480x320x4", "ShowOverlay"}));
    // A single init shows that the switch kept the connection instead of starting a new worker.
    EXPECT_EQ(count(calls, "init 2"), 1);
    // Disabling does not wait for the frame either.
    ASSERT_TRUE(set(false, "left").ok());
    EXPECT_EQ(standin::calls().back(), "shutdown");
}

TEST_F(VrTest, HiddenWithoutTheControllerAndShownWhenItReturns) {
    standin::reset({.right_device = vr::invalid_device});
    ASSERT_TRUE(set(true, "right").ok());
    // The second hide means that a whole frame has gone by without the controller, so the zero
    // counts below are not just read too early.
    ASSERT_TRUE(wait_for("HideOverlay", 2));
    auto calls = standin::calls();
    EXPECT_EQ(count(calls, "ShowOverlay"), 0);
    EXPECT_EQ(count(calls, "SetOverlayRaw 480x320x4"), 0);
    // Device 6 differs from the usual 4, so its transform line can only come from looking the role
    // up again while running.
    standin::set_device(vr::role_right_hand, 6);
    ASSERT_TRUE(wait_for("ShowOverlay"));
    calls = standin::calls();
    EXPECT_TRUE(fixture::seen_after(calls, "SetOverlayTransformTrackedDeviceRelative 6", "ShowOverlay"));
}

TEST_F(VrTest, AfterTheUploadIsRefusedTheNextStartIsFresh) {
    // The first upload succeeds and is shown; the second is refused.
    standin::reset({.uploads_before_failure = 1});
    ASSERT_TRUE(set(true, "left").ok());
    // Nothing asks the worker to stop here: the refused upload alone must end it.
    ASSERT_TRUE(wait_for("shutdown"));
    auto calls = standin::calls();
    // The refused upload is recorded too, and goes straight to the hide with no show after it.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"SetOverlayRaw 480x320x4", "HideOverlay", "shutdown"}));
    EXPECT_EQ(count(calls, "ShowOverlay"), 1);

    standin::reset();
    ASSERT_TRUE(set(true, "left").ok());  // not the dead worker's answer
    EXPECT_EQ(opening(7), start_up);
    EXPECT_TRUE(wait_for("ShowOverlay"));
}

TEST_F(VrTest, LateWorkerStopsByItself) {
    standin::reset({.init_delay = 600ms});
    const auto before = Clock::now();
    auto r = set(true, "left", {.start_wait = 150ms});
    // The bound lies between the 150 ms the caller waits and the 600 ms init takes, so it fails if
    // set() waits for the connection.
    EXPECT_LT(Clock::now() - before, 500ms);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), texts::vr_no_answer);
    // It connects late, reaches its frame loop, reads the stop and ends
    // without drawing.
    ASSERT_TRUE(wait_for("shutdown"));
    auto calls = standin::calls();
    // HideOverlay is expected although nothing was shown: leaving the frame loop hides the panel
    // either way.
    EXPECT_EQ(calls, plus(start_up, {"HideOverlay", "shutdown"}));
}

TEST_F(VrTest, NewerStartWaitsForTheAbandonedConnection) {
    standin::reset({.init_delay = 400ms});
    ASSERT_EQ(set(true, "left", {.start_wait = 100ms}).error(), texts::vr_no_answer);
    // The old init still has about 300 ms to run when this start begins, and the 3 s limit leaves
    // room for the old worker to disconnect first.
    ASSERT_TRUE(set(true, "left", {.start_wait = 3s}).ok());
    EXPECT_EQ(standin::most_live_connections(), 1);
    // 16 lines are 7 + 2 + 7: the abandoned worker's start-up, its hide and shutdown, then the
    // whole start-up of the newer one.
    EXPECT_EQ(opening(16), plus(plus(start_up, {"HideOverlay", "shutdown"}), start_up));
}

TEST_F(VrTest, NewerStartGivesUpWhenTheAbandonedOneHoldsOn) {
    standin::reset({.init_delay = 10s});
    ASSERT_EQ(set(true, "left", {.start_wait = 100ms}).error(), texts::vr_no_answer);
    ASSERT_EQ(set(true, "left", {.start_wait = 200ms}).error(), texts::vr_no_answer);
    EXPECT_EQ(standin::calls(), first(1));  // the newer worker never connected
    // Ends the ten-second init early, so that the abandoned worker can connect, read its stop and
    // disconnect within this test.
    standin::release_init();
    ASSERT_TRUE(wait_for("shutdown"));
    EXPECT_EQ(standin::most_live_connections(), 1);
}

TEST_F(VrTest, ClosingDuringAStartDoesNotWaitForIt) {
    standin::reset({.init_delay = 10s});
    // set() blocks while init does, so it needs a thread of its own for the close to overlap it.
    auto pending = std::async(std::launch::async, [&] { return set(true, "left"); });
    // Without this wait the close could come before the start had begun.
    ASSERT_TRUE(wait_for("init 2"));
    const auto before = Clock::now();
    vr::stop_vr_overlay_for_exit(slot);
    EXPECT_LT(Clock::now() - before, 1s);
    ASSERT_EQ(pending.wait_for(1s), std::future_status::ready);
    // The close answers the waiting caller with the same text as a start that ran out of time.
    EXPECT_EQ(pending.get().error(), texts::vr_no_answer);
    EXPECT_EQ(set(true, "left").error(), texts::vr_slot_busy);  // closing: nothing new starts
    standin::release_init();
    ASSERT_TRUE(wait_for("shutdown"));
    EXPECT_EQ(count(standin::calls(), "SetOverlayRaw 480x320x4"), 0);
}

TEST_F(VrTest, ClosingStopsARunningPanel) {
    ASSERT_TRUE(set(true, "left").ok());
    ASSERT_TRUE(wait_for("ShowOverlay"));
    vr::stop_vr_overlay_for_exit(slot);
    auto calls = standin::calls();
    // With no start pending, the close returns only after the panel is hidden and disconnected.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"HideOverlay", "shutdown"}));
}

TEST_F(VrTest, TheWorkerRunsOnItsNamedThread) {
    auto named = [] { return fixture::threads_named("brivane-steamvr"); };
    ASSERT_TRUE(set(true, "left").ok());
    // The thread must already carry its name when the start reports success.
    EXPECT_EQ(named(), 1);
    ASSERT_TRUE(set(false, "left").ok());
    // Checked without a wait: the thread must have ended by the time disabling returns.
    EXPECT_EQ(named(), 0);
}

// Each wrapper of the runtime layer calls through its own slot: the
// stand-in's tables have every slot of the published layout, so a wrong
// index would be recorded as some other function.
TEST(RuntimeTables, EveryCallTheWorkerMakesReachesItsOwnFunction) {
    standin::reset({.left_device = 3, .right_device = 4});
    const vr::Runtime* runtime = vr::Runtime::load();
    ASSERT_TRUE(runtime);
    ASSERT_EQ(runtime->init(vr::application_overlay), 0);
    // Starts at -1, so the zero checked after the first table request must have been written by
    // it.
    int32_t error = -1;
    void* const* system_table = runtime->table(vr::system_table_version, error);
    ASSERT_TRUE(system_table && error == 0);
    void* const* overlay_table = runtime->table(vr::overlay_table_version, error);
    ASSERT_TRUE(overlay_table && error == 0);
    const vr::SystemTable system(system_table);
    const vr::OverlayTable overlay(overlay_table);
    // Clears the init and table lines, so that the record compared below begins with the first
    // wrapper call. The tables already obtained stay in use.
    standin::reset({.left_device = 3, .right_device = 4});

    EXPECT_EQ(system.device_for_role(vr::role_left_hand), 3u);
    EXPECT_EQ(system.device_for_role(vr::role_right_hand), 4u);
    uint64_t handle = 1;
    EXPECT_EQ(overlay.create("k", "n", handle), 0);
    EXPECT_EQ(handle, standin::overlay_handle);
    EXPECT_EQ(overlay.set_width(handle, 0.5f), 0);
    EXPECT_EQ(overlay.set_alpha(handle, 0.25f), 0);
    // Twelve different values, so a swapped row or column would show in the flattened transform.
    const vr::HmdMatrix34 m = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}};
    EXPECT_EQ(overlay.set_transform(handle, 7, m), 0);
    // Width 2, height 3 and 4 bytes per pixel make 24 bytes; as the three differ, swapped
    // arguments would change the recorded 2x3x4.
    std::vector<uint8_t> pixels(2 * 3 * 4, 9);
    EXPECT_EQ(overlay.set_raw(handle, pixels.data(), 2, 3, 4), 0);
    EXPECT_EQ(overlay.show(handle), 0);
    EXPECT_EQ(overlay.hide(handle), 0);
    runtime->shutdown();

    EXPECT_EQ(standin::calls(), (std::vector<std::string>{
                                    "GetTrackedDeviceIndexForControllerRole 1",
                                    "GetTrackedDeviceIndexForControllerRole 2",
                                    "CreateOverlay k|n",
                                    "SetOverlayWidthInMeters 0.5",
                                    "SetOverlayAlpha 0.25",
                                    "SetOverlayTransformTrackedDeviceRelative 7",
                                    "SetOverlayRaw 2x3x4",
                                    "ShowOverlay",
                                    "HideOverlay",
                                    "shutdown",
                                }));
    EXPECT_EQ(standin::last_transform(), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(standin::last_picture(), pixels);
}
