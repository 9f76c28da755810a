// Documents and navigations, and the scripting calls a test makes.
#include <chrono>

#include "model.h"
#include "standin.h"

namespace brivane::standin::webview2 {

// Only logs; the scripts themselves are not executed. Each id brings its own leading space, so ids
// "a" and "b" end the line with "runs scripts a b", and an empty list ends it with "runs scripts
// none".
void document_created(View& view, const char* what, const std::wstring& uri) {
    std::string ids;
    for (auto& script : view.scripts) ids += " " + utf8(script.id.c_str());
    note("view " + std::to_string(view.number) + ": " + what + " " + utf8(uri.c_str()) + " runs scripts" +
         (ids.empty() ? " none" : ids));
}

// Returns the navigation's id, or 0 when a handler cancelled it; ids start at 1, so 0 can mean
// none. A redirect needs a pending navigation, because it keeps that id. With 5 pending and 6
// next, a fresh start fails 5 and returns 6, while a redirect raises the starting event again for
// 5.
uint64_t start_navigation(View& view, const std::wstring& uri, bool user, bool redirected) {
    if (!redirected && view.pending) {
        // A new navigation replaces the one still pending, which fails.
        uint64_t replaced = view.pending;
        // Cleared before the event, so a handler running inside it does not find the replaced
        // navigation still pending.
        view.pending = 0;
        note("view " + std::to_string(view.number) + ": navigation " + std::to_string(replaced) + " replaced");
        navigation_completed(view, nullptr, replaced, false);
    }
    uint64_t id = redirected ? view.pending : model().next_navigation++;
    view.pending = id;
    view.pending_uri = uri;
    if (!navigation_starting(view, nullptr, nullptr, uri, id, user, redirected)) return id;
    // The address may stay behind in pending_uri, since commit looks at it only while an id is
    // pending.
    view.pending = 0;
    navigation_completed(view, nullptr, id, false);
    return 0;
}

// Turns the pending navigation into the current document; false when nothing is pending. The old
// document's frames go first, then the fields change, and only then do the events run, so their
// handlers see the new id and address.
bool commit(View& view) {
    if (!view.pending) return false;
    for (auto& each : view.frames) {
        // Destroyed frames stay in the list, so without this check a later commit would raise
        // Destroyed for them again.
        if (each->destroyed) continue;
        each->destroyed = true;
        bare_event(view, each.get(), each->destroyed_handlers, each.get(), "Destroyed");
    }
    view.document = view.pending;
    view.source = view.pending_uri;
    // Must come before the events: a handler that navigates from one of them would otherwise
    // report the navigation just committed as replaced and failed.
    view.pending = 0;
    if (view.display) SetWindowTextW(view.display, view.source.c_str());
    source_changed(view, true);
    content_loading(view, nullptr, view.document);
    document_created(view, ("document " + std::to_string(view.document)).c_str(), view.source);
    navigation_completed(view, nullptr, view.document, true);
    return true;
}

}  // namespace brivane::standin::webview2

using namespace brivane::standin::webview2;

namespace {

// Runs `work` on the UI thread for a view that is there and not closed.
template <class F>
int with_view(int number, F work) {
    // Gives -1 without running the work when the view is missing or closed. Results that do not
    // fit an int, such as 64-bit ids, leave through a captured local instead.
    return on_ui([&]() -> int {
        View* v = view(number);
        if (!v || v->closed) return -1;
        return work(*v);
    });
}

}  // namespace

extern "C" {

// Searches all recorded lines, old ones included, for a substring: "navigation 1" is also found in
// "navigation 12 replaced". The search comes before the deadline check, so even a wait of 0 looks
// once.
int standin_wait_for(const char* text, int milliseconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        for (auto& line : calls())
            if (line.find(text) != std::string::npos) return 1;
        if (std::chrono::steady_clock::now() >= until) return 0;
        MSG message;
        // Keeps the calling thread's windows and posted messages served during the wait; sleeping
        // alone would hold up work that depends on them.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    }
}

// Needs no trip to the UI thread because the flag is atomic.
void standin_set_auto_commit(int on) { model().auto_commit = on != 0; }

int standin_view_count() {
    return on_ui([] { return static_cast<int>(model().views.size()); });
}

HWND standin_parent_window(int number) {
    HWND parent = nullptr;
    // Uses view() rather than with_view, so a closed view that is still in the model answers too.
    on_ui([&] {
        if (View* v = view(number)) parent = v->parent;
        return 0;
    });
    return parent;
}

// -1 means no such view, 0 a view that was not opened as a popup.
int standin_opener(int number) {
    return on_ui([&] { return view(number) ? view(number)->opener : -1; });
}

uint64_t standin_document(int number) {
    uint64_t document = 0;
    on_ui([&] {
        if (View* v = view(number)) document = v->document;
        return 0;
    });
    return document;
}

uint64_t standin_start_navigation(int number, const wchar_t* uri, int user_initiated) {
    uint64_t id = 0;
    with_view(number, [&](View& v) {
        id = start_navigation(v, uri, user_initiated != 0, false);
        return 0;
    });
    return id;
}

// 1 when the redirect goes on, 0 when a handler cancelled it, -1 when there is nothing to
// redirect.
int standin_redirect(int number, const wchar_t* uri) {
    return with_view(number, [&](View& v) {
        if (!v.pending) return -1;
        return start_navigation(v, uri, false, true) ? 1 : 0;
    });
}

int standin_commit(int number) {
    return with_view(number, [&](View& v) { return commit(v) ? 1 : -1; });
}

// Starts and commits in one go, whatever the auto-commit flag says. Returns 0 when cancelled, or
// when the view is missing or closed.
uint64_t standin_navigate(int number, const wchar_t* uri) {
    uint64_t id = 0;
    with_view(number, [&](View& v) {
        if (start_navigation(v, uri, false, false) && commit(v)) id = v.document;
        return 0;
    });
    return id;
}

// Like a fragment change: the address moves, but the document id and frames stay and no scripts
// run.
int standin_same_document(int number, const wchar_t* uri) {
    return with_view(number, [&](View& v) {
        if (!v.document) return -1;
        v.source = uri;
        source_changed(v, false);
        return 1;
    });
}

int standin_message(int number, int frame_number, const wchar_t* message, int as_string) {
    return with_view(number, [&](View& v) {
        // Frame numbers start at 1, which leaves 0 free for the top document.
        if (frame_number == 0) {
            if (!v.document) return -1;
            if (!v.web_messages_enabled) {
                note("view " + std::to_string(v.number) + ": no chrome.webview, web messages are off");
                return 0;
            }
            return web_message(v, nullptr, v.source, message, as_string != 0);
        }
        Frame* f = frame(v, frame_number);
        if (!f) return -1;
        return web_message(v, f, f->uri, message, as_string != 0);
    });
}

int standin_add_frame(int number, const wchar_t* uri) {
    return with_view(number, [&](View& v) {
        if (!v.document) return -1;
        auto& made = *v.frames.emplace_back(std::make_unique<Frame>());
        // The slots and identity must be set before frame_created hands the frame to handlers. The
        // reference stays good if the list grows, since the list holds pointers.
        made.slots = frame_slots();
        made.type = "ICoreWebView2Frame";
        made.view = v.number;
        made.frame = model().next_frame++;
        made.uri = uri;
        frame_created(v, made);
        document_created(v, ("frame " + std::to_string(made.frame)).c_str(), made.uri);
        return made.frame;
    });
}

int standin_navigate_frame(int number, int frame_number, const wchar_t* uri) {
    return with_view(number, [&](View& v) {
        Frame* f = frame(v, frame_number);
        if (!f) return -1;
        // Frames draw ids from the same counter as top documents, so an id names one navigation
        // across all views.
        uint64_t id = model().next_navigation++;
        if (navigation_starting(v, &f->starting_handlers, f, uri, id, false, false)) {
            navigation_completed(v, f, id, false);
            return 0;
        }
        // Set only after the handlers let the navigation through; a cancelled one leaves the frame
        // at its old address.
        f->uri = uri;
        content_loading(v, f, id);
        document_created(v, ("frame " + std::to_string(f->frame)).c_str(), f->uri);
        navigation_completed(v, f, id, true);
        return 1;
    });
}

int standin_remove_frame(int number, int frame_number) {
    return with_view(number, [&](View& v) {
        Frame* f = frame(v, frame_number);
        if (!f) return -1;
        f->destroyed = true;
        bare_event(v, f, f->destroyed_handlers, f, "Destroyed");
        return 1;
    });
}

int standin_new_window(int number, const wchar_t* uri, int has_position, int x, int y, int width, int height) {
    return with_view(number,
                     [&](View& v) { return new_window(v, uri, has_position != 0, x, y, width, height); });
}

int standin_window_close(int number) {
    return with_view(number, [&](View& v) {
        // Only raises the event; closing the view is left to the handlers.
        bare_event(v, nullptr, v.handlers["WindowCloseRequested"], &v.webview, "WindowCloseRequested");
        return 1;
    });
}

// 1 when the event was raised, even if nobody answered; 0 when no filter matched or the scheme is
// unregistered; -1 for a missing or closed view.
int standin_request(int number, const wchar_t* uri, int context) {
    return with_view(number, [&](View& v) { return resource_request(v, uri, context); });
}

}  // extern "C"
