// The balloon service through a stand-in of the notification area that
// records every NOTIFYICONDATAW it is given.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "platform/win32/balloon_notifications.h"

using namespace brivane;
using brivane::platform::win32::NotifyIconCalls;

namespace {

// Checks which notification area calls the balloon service makes, in which order and with what
// data. The fixture hands the service a Recorder, which copies each call into a Record and can
// refuse one kind of message. The fixture and the Recorder share the Record, so it can still be
// read after the service is destroyed. Tests call show, read the recorded structures back, and use
// the window and icon id found there to send the service the events that end a balloon.
struct Call {
    DWORD message;
    NOTIFYICONDATAW data;
};

struct Record {
    std::mutex mutex;
    std::vector<Call> calls;
    // The message to refuse; while empty it equals no message, so each call succeeds.
    std::optional<DWORD> refuse;

    std::vector<Call> copy() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::vector<Call> with(DWORD message) {
        std::vector<Call> out;
        // copy() takes the lock and releases it before returning; locking here as well would
        // deadlock, as std::mutex is not recursive.
        for (const auto& c : copy())
            if (c.message == message) out.push_back(c);
        return out;
    }
};

class Recorder final : public NotifyIconCalls {
public:
    explicit Recorder(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    bool call(DWORD message, NOTIFYICONDATAW& data) override {
        std::lock_guard lock(record_->mutex);
        // Recorded before the answer is decided, so refused calls are in the record too.
        record_->calls.push_back({message, data});
        return record_->refuse != message;
    }

private:
    std::shared_ptr<Record> record_;
};

struct Balloons : ::testing::Test {
    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::unique_ptr<platform::NotificationService> service;
    void SetUp() override {
        auto made = platform::win32::make_balloon_service("Brivane", std::make_unique<Recorder>(record));
        // A fatal failure in SetUp keeps the test body from running, so no test uses a null
        // service.
        ASSERT_TRUE(made.ok()) << made.error();
        service = std::move(*made);
    }
    // The balloon shown last.
    NOTIFYICONDATAW balloon() {
        auto shown = record->with(NIM_MODIFY);
        return shown.empty() ? NOTIFYICONDATAW{} : shown.back().data;
    }
    // What the notification area sends when a balloon's life ends.
    void balloon_event(const NOTIFYICONDATAW& icon, WORD event) {
        // With version 4 the low word of lParam is the event and the high word the icon id.
        // SendMessageW returns only once the window has handled the message, so the record can be
        // checked right after.
        SendMessageW(icon.hWnd, icon.uCallbackMessage, 0, MAKELPARAM(event, icon.uID));
    }
};

TEST_F(Balloons, AnIconIsAddedForTheBalloonWithTheTexts) {
    ASSERT_TRUE(service->show("Appel entrant", "Zo\xC3\xA9 vous appelle").ok());
    auto calls = record->copy();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].message, DWORD(NIM_ADD));
    EXPECT_EQ(calls[1].message, DWORD(NIM_SETVERSION));
    EXPECT_EQ(calls[2].message, DWORD(NIM_MODIFY));
    const auto& added = calls[0].data;
    EXPECT_EQ(added.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_TRUE(IsWindow(added.hWnd));
    // The mask includes NIF_INFO to prove it absent: the icon is added without a balloon, and the
    // text comes with NIM_MODIFY.
    EXPECT_EQ(added.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO), DWORD(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_NE(added.hIcon, nullptr);
    EXPECT_STREQ(added.szTip, L"Brivane");
    // This version sets the lParam layout that balloon_event builds.
    EXPECT_EQ(calls[1].data.uVersion, UINT(NOTIFYICON_VERSION_4));
    const auto& shown = calls[2].data;
    EXPECT_EQ(shown.hWnd, added.hWnd);
    EXPECT_EQ(shown.uID, added.uID);
    EXPECT_EQ(shown.uFlags, DWORD(NIF_INFO));
    EXPECT_STREQ(shown.szInfoTitle, L"Appel entrant");
    EXPECT_STREQ(shown.szInfo, L"Zo\u00e9 vous appelle");
    EXPECT_EQ(shown.dwInfoFlags, DWORD(NIIF_NONE));
}

// A balloon holds 63 units of title and 255 of body: a longer text is cut
// where a character ends and says so with "…".
TEST_F(Balloons, TextsAreCutToWhatABalloonHolds) {
    const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
    std::string e120;
    for (int i = 0; i < 120; ++i) e120 += "\xC3\xA9";  // 240 bytes, the most a title may have
    struct Case {
        std::string text;
        std::wstring title;
        // The same text is shown as title and body, so each case tests both limits. 253 b's, a
        // pair and a c make 256 units, one too many; keeping 254 before the ellipsis would split
        // the pair, so 253 stay.
        std::wstring body;
    } cases[] = {
        {std::string(63, 'a'), std::wstring(63, L'a'), std::wstring(63, L'a')},
        {std::string(64, 'a'), std::wstring(62, L'a') + L"\u2026", std::wstring(64, L'a')},
        {e120, std::wstring(62, L'\u00e9') + L"\u2026", std::wstring(120, L'\u00e9')},
        // The pair at units 61 and 62 is not split: it goes whole.
        {std::string(61, 'a') + smile + "b", std::wstring(61, L'a') + L"\u2026", std::wstring(61, L'a') + L"\U0001F600b"},
        {std::string(60, 'a') + smile + "bc", std::wstring(60, L'a') + L"\U0001F600\u2026",
         std::wstring(60, L'a') + L"\U0001F600bc"},
        {std::string(255, 'b'), std::wstring(62, L'b') + L"\u2026", std::wstring(255, L'b')},
        {std::string(256, 'b'), std::wstring(62, L'b') + L"\u2026", std::wstring(254, L'b') + L"\u2026"},
        {std::string(1500, 'b'), std::wstring(62, L'b') + L"\u2026", std::wstring(254, L'b') + L"\u2026"},
        {std::string(253, 'b') + smile + "c", std::wstring(62, L'b') + L"\u2026", std::wstring(253, L'b') + L"\u2026"},
        // Nothing after a NUL is lost.
        {std::string("a\0b", 3), L"a\ufffdb", L"a\ufffdb"},
        {"", L"", L""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(service->show(c.text, c.text).ok());
        const auto shown = balloon();
        // Building the string stops at the first NUL, so one left inside the text would shorten it
        // and fail the comparison.
        EXPECT_EQ(std::wstring(shown.szInfoTitle), c.title) << c.text.size();
        EXPECT_EQ(std::wstring(shown.szInfo), c.body) << c.text.size();
    }
}

TEST_F(Balloons, TheIconGoesWhenItsBalloonTimesOutOrIsClicked) {
    ASSERT_TRUE(service->show("Un", "").ok());
    // Copied before the next show, because balloon() returns only the latest one.
    const auto first = balloon();
    ASSERT_TRUE(service->show("Deux", "").ok());
    const auto second = balloon();
    ASSERT_TRUE(service->show("Trois", "").ok());
    const auto third = balloon();
    EXPECT_NE(first.uID, second.uID);

    // Other events of the icon leave it.
    balloon_event(second, WM_MOUSEMOVE);
    balloon_event(second, NIN_BALLOONSHOW);
    EXPECT_TRUE(record->with(NIM_DELETE).empty());

    // The second ends before the first, so the order of the deletions shows that the icon is
    // picked by its id and not by age.
    balloon_event(second, NIN_BALLOONTIMEOUT);
    balloon_event(first, NIN_BALLOONUSERCLICK);
    balloon_event(first, NIN_BALLOONTIMEOUT);  // gone already
    auto deleted = record->with(NIM_DELETE);
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[0].data.uID, second.uID);
    EXPECT_EQ(deleted[1].data.uID, first.uID);
    EXPECT_EQ(deleted[0].data.hWnd, second.hWnd);

    // What is still shown when the service ends goes with it.
    service.reset();
    deleted = record->with(NIM_DELETE);
    ASSERT_EQ(deleted.size(), 3u);
    EXPECT_EQ(deleted[2].data.uID, third.uID);
}

TEST_F(Balloons, ARefusalIsAnErrorAndLeavesNoIcon) {
    record->refuse = NIM_ADD;
    EXPECT_FALSE(service->show("Salon", "Ana vous appelle").ok());
    // Only the refused NIM_ADD: no version, text or deletion follows for an icon that was not
    // added.
    EXPECT_EQ(record->copy().size(), 1u);

    // Now the icon is added and only its text is refused, so the service has to take the icon away
    // again.
    record->refuse = NIM_MODIFY;
    EXPECT_FALSE(service->show("Salon", "Ana vous appelle").ok());
    auto added = record->with(NIM_ADD);
    auto deleted = record->with(NIM_DELETE);
    ASSERT_EQ(deleted.size(), 1u);
    // The record also holds the NIM_ADD refused earlier, so the last one is the icon to compare.
    EXPECT_EQ(deleted[0].data.uID, added.back().data.uID);
    service.reset();
    // Still one: the end of the service does not delete the failed balloon's icon a second time.
    EXPECT_EQ(record->with(NIM_DELETE).size(), 1u);
}

}  // namespace
