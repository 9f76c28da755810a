/* Waits for a top-level window with this exact title to show this colour in
 * its top-left corner, and prints the wall-clock time (ms since the epoch)
 * at which it first did. Gives up after the timeout. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Polls the X server about every 2 ms, first searching the window tree by title, then reading one
   pixel of the window found until it has the wanted colour. ignore_errors is installed before the
   first search, because a window can vanish between two requests and Xlib's default handler would
   end the process. The monotonic clock bounds the wait, while the real-time clock stamps the
   result. Exit status is 0 after a match, 1 without a display or on timeout, and 2 on wrong usage. */
static int ignore_errors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

static double now_ms(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static int titled(Display* d, Window w, Atom net_name, Atom utf8, const char* title) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* value = NULL;
    int same = 0;
    /* The length 256 counts 32-bit units, so up to 1024 bytes are read. Xlib puts a zero byte
       after the data, which lets strcmp take it as a string. */
    if (XGetWindowProperty(d, w, net_name, 0, 256, False, utf8, &type, &format, &n, &after, &value) == Success &&
        value) {
        same = strcmp((const char*)value, title) == 0;
        XFree(value);
    }
    return same;
}

/* Depth-first: the client window may sit under a window manager's frame. */
static Window find(Display* d, Window parent, Atom net_name, Atom utf8, const char* title, int depth) {
    Window root, up, *kids = NULL, found = 0;
    unsigned int n = 0;
    /* Starting from depth 0 at the root, this reaches windows up to four levels below it. */
    if (depth > 3 || !XQueryTree(d, parent, &root, &up, &kids, &n)) return 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        if (titled(d, kids[i], net_name, utf8, title)) found = kids[i];
        else found = find(d, kids[i], net_name, utf8, title, depth + 1);
    }
    if (kids) XFree(kids);
    return found;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: first_paint TITLE RRGGBB TIMEOUT-MS\n");
        return 2;
    }
    unsigned long want = strtoul(argv[2], NULL, 16);
    double deadline = now_ms(CLOCK_MONOTONIC) + atof(argv[3]);
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    XSetErrorHandler(ignore_errors);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Window w = 0;
    struct timespec pause = {0, 2 * 1000 * 1000};
    while (now_ms(CLOCK_MONOTONIC) < deadline) {
        if (!w) w = find(d, DefaultRootWindow(d), net_name, utf8, argv[1], 0);
        if (w) {
            /* Gives NULL while the window is not yet viewable, in which case the loop simply tries
               again. */
            XImage* image = XGetImage(d, w, 4, 4, 1, 1, AllPlanes, ZPixmap);
            if (image) {
                /* Keeps the low 24 bits, so a filled top byte does not matter: 0xffff8000 compares
                   as 0xff8000. */
                unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
                XDestroyImage(image);
                if (p == want) {
                    printf("%.1f\n", now_ms(CLOCK_REALTIME));
                    return 0;
                }
            }
        }
        nanosleep(&pause, NULL);
    }
    return 1;
}
