/* Another X client competing for key combinations on the root window.
 *
 *   xgrab_hold [--hold SECONDS] COMBO...
 *
 * COMBO is modifiers and an X keysym name joined by "+", e.g.
 * "ctrl+shift+space". For each combination it prints "grabbed COMBO" or
 * "taken COMBO" (another client holds it), then "ready". Without --hold it
 * lets go at once; with it, it keeps its grabs until stdin closes or the
 * seconds have passed. Every lock-key state is grabbed, as a real
 * application would. */
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

static int grab_failed;

static int on_error(Display* display, XErrorEvent* event) {
    (void)display;
    (void)event;
    grab_failed = 1;
    return 0;
}

static unsigned num_lock_mask(Display* display) {
    unsigned mask = Mod2Mask;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return mask;
    KeyCode num = XKeysymToKeycode(display, XK_Num_Lock);
    for (int mod = 3; mod < 8; ++mod)
        for (int i = 0; i < map->max_keypermod; ++i)
            if (num && map->modifiermap[mod * map->max_keypermod + i] == num) mask = 1u << mod;
    XFreeModifiermap(map);
    return mask;
}

/* Splits "ctrl+shift+space" into a modifier mask and a keycode. */
static int parse(Display* display, const char* text, unsigned* mask, KeyCode* keycode) {
    char buf[128];
    if (strlen(text) >= sizeof buf) return 0;
    strcpy(buf, text);
    *mask = 0;
    char* save = NULL;
    char* token = strtok_r(buf, "+", &save);
    while (token) {
        char* next = strtok_r(NULL, "+", &save);
        if (!next) {
            KeySym sym = XStringToKeysym(token);
            *keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
            return *keycode != 0;
        }
        if (!strcasecmp(token, "ctrl")) *mask |= ControlMask;
        else if (!strcasecmp(token, "shift")) *mask |= ShiftMask;
        else if (!strcasecmp(token, "alt")) *mask |= Mod1Mask;
        else if (!strcasecmp(token, "super")) *mask |= Mod4Mask;
        else return 0;
        token = next;
    }
    return 0;
}

int main(int argc, char** argv) {
    int hold = 0;
    int first = 1;
    if (argc > 2 && !strcmp(argv[1], "--hold")) {
        hold = atoi(argv[2]);
        first = 3;
    }
    if (first >= argc || hold < 0) {
        fprintf(stderr, "usage: xgrab_hold [--hold SECONDS] COMBO...\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    const unsigned num = num_lock_mask(display);
    const unsigned locks[4] = {0, LockMask, num, LockMask | num};
    XSetErrorHandler(on_error);
    for (int a = first; a < argc; ++a) {
        unsigned mask;
        KeyCode keycode;
        if (!parse(display, argv[a], &mask, &keycode)) {
            fprintf(stderr, "unknown combination: %s\n", argv[a]);
            return 2;
        }
        XSync(display, False);
        grab_failed = 0;
        for (int i = 0; i < 4; ++i) XGrabKey(display, keycode, mask | locks[i], root, True, GrabModeAsync, GrabModeAsync);
        XSync(display, False);
        if (grab_failed) {
            /* Let go of the variants that did succeed, so the outcome is all or none. */
            for (int i = 0; i < 4; ++i) XUngrabKey(display, keycode, mask | locks[i], root);
            XSync(display, False);
        }
        printf("%s %s\n", grab_failed ? "taken" : "grabbed", argv[a]);
    }
    printf("ready\n");
    fflush(stdout);
    if (hold) {
        struct timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            clock_gettime(CLOCK_MONOTONIC, &now);
            long left_ms = (long)hold * 1000 - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
            if (left_ms <= 0) break;
            struct pollfd p = {0, POLLIN, 0};
            int r = poll(&p, 1, (int)(left_ms > 1000 ? 1000 : left_ms));
            if (r > 0) {
                char c[64];
                if (read(0, c, sizeof c) <= 0) break;
            }
        }
    }
    XCloseDisplay(display);
    return 0;
}
