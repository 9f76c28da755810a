/* A window of another client, standing in for a game: it prints every focus
 * change and key event that reaches it, one line each, until stdin closes or
 * the seconds have passed.
 *
 *   xfocus_log SECONDS
 *
 * Lines: "ready" once mapped, "focus in|out normal|grab|ungrab|while-grabbed",
 * "key press|release KEYSYM". It turns key auto-repeat on, so that a held
 * key repeats as a player's keyboard does. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static const char* mode_name(int mode) {
    switch (mode) {
    case NotifyNormal: return "normal";
    case NotifyGrab: return "grab";
    case NotifyUngrab: return "ungrab";
    default: return "while-grabbed";
    }
}

int main(int argc, char** argv) {
    if (argc != 2 || atoi(argv[1]) <= 0) {
        fprintf(stderr, "usage: xfocus_log SECONDS\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no display\n");
        return 2;
    }
    XAutoRepeatOn(display);
    Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 100, 200, 100, 0, 0, 0xffffff);
    XStoreName(display, w, "jeu");
    XSelectInput(display, w, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
    XMapWindow(display, w);
    XFlush(display);

    const long end = now_ms() + atol(argv[1]) * 1000;
    int ready = 0;
    while (now_ms() < end) {
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == MapNotify && !ready) {
                ready = 1;
                printf("ready\n");
            } else if (ev.type == FocusIn || ev.type == FocusOut) {
                /* Focus moving between our window's own parts says nothing. */
                if (ev.xfocus.detail == NotifyInferior || ev.xfocus.detail == NotifyPointer) continue;
                printf("focus %s %s\n", ev.type == FocusIn ? "in" : "out", mode_name(ev.xfocus.mode));
            } else if (ev.type == KeyPress || ev.type == KeyRelease) {
                const char* name = XKeysymToString(XLookupKeysym(&ev.xkey, 0));
                printf("key %s %s\n", ev.type == KeyPress ? "press" : "release", name ? name : "?");
            }
        }
        fflush(stdout);
        struct pollfd p[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, 2, 100) > 0 && (p[1].revents & (POLLIN | POLLHUP))) {
            char c[64];
            if (read(0, c, sizeof c) <= 0) break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
