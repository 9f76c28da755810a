/*
 * Describes the core keyboard of one X connection and holds the passive grabs on its root window.
 * The constructor selects change notifications and then calls read(), which fills the modifier
 * masks and the key map of the active layout. keycode_of, grab and modifiers_of work from that
 * stored copy, so they are only as fresh as the last read(). notice() merely reports that keys
 * moved; the caller has to run read() itself.
 */
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cstring>
#include <string>

#include "platform/shortcuts/x11_shortcuts.h"

namespace brivane::platform {
namespace {

// Grab errors arrive asynchronously; XSync brings them in while this trap is
// set, and errors of any other connection go to the handler we displaced.
Display* trap_display = nullptr;
bool trap_failed = false;
XErrorHandler displaced_handler = nullptr;

// Xlib's default error handler ends the process, so a refused grab has to be caught here and
// turned into a flag. The state is plain globals, which limits grab() to one thread at a time.
int trap_error(Display* display, XErrorEvent* event) {
    if (display == trap_display) {
        trap_failed = true;
        return 0;
    }
    return displaced_handler ? displaced_handler(display, event) : 0;
}

}  // namespace

X11Keyboard::X11Keyboard(Display* display) : display_(display) {
    int opcode, err, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display_, &opcode, &xkb_event_, &err, &major, &minor)) {
        xkb_ = true;
        XkbSelectEvents(display_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
        // A switch between the layouts of one map moves the letters too.
        XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    }
    // Reading comes after selecting events, so a change that falls between the two still brings a
    // notification.
    read();
}

void X11Keyboard::read() {
    read_modifier_masks();
    keymap_ = xkb_ ? read_keymap() : Keymap{};
}

bool X11Keyboard::notice(XEvent& ev, bool& moved) {
    if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        // A new pointer mapping only moves buttons, so moved keeps its value. It is never set back
        // to false here, which lets one flag collect a whole burst of events.
        if (ev.xmapping.request != MappingPointer) moved = true;
        return true;
    }
    if (xkb_ && ev.type == xkb_event_) {
        const auto& any = reinterpret_cast<const XkbEvent&>(ev);
        // All XKB events share one event type and differ in xkb_type. A state event matters only
        // if its group is not the one last read: with group_ 0, group 1 sets moved.
        if (any.any.xkb_type == XkbStateNotify)
            moved |= any.state.group != group_;
        else
            moved = true;
        return true;
    }
    return false;
}

void X11Keyboard::read_modifier_masks() {
    num_lock_mask_ = Mod2Mask;
    alt_mask_ = Mod1Mask;
    super_mask_ = Mod4Mask;
    mod_mask_of_key_.fill(0);
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) return;
    for (int mod = 0; mod < 8; ++mod) {  // Shift, Lock, Control, Mod1 .. Mod5
        for (int i = 0; i < map->max_keypermod; ++i) {
            // The table has eight rows of max_keypermod keycodes, padded with 0. With four keys
            // per modifier, the second key of Mod1 (row 3) is entry 3 * 4 + 1 = 13.
            KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
            if (!kc) continue;
            // Lock keys lock rather than hold, and grabs ignore them.
            if (mod != LockMapIndex) mod_mask_of_key_[kc] |= 1u << mod;
            if (mod < Mod1MapIndex) continue;
            KeySym sym = XkbKeycodeToKeysym(display_, kc, 0, 0);
            unsigned bit = 1u << mod;
            if (sym == XK_Num_Lock) num_lock_mask_ = bit;
            // If the Alt keys sit on several modifiers, the last one scanned wins; if none is
            // found, the Mod1 default stays.
            if (sym == XK_Alt_L || sym == XK_Alt_R) alt_mask_ = bit;
            if (sym == XK_Super_L || sym == XK_Super_R) super_mask_ = bit;
        }
    }
    XFreeModifiermap(map);
}

Keymap X11Keyboard::read_keymap() {
    Keymap out;
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    group_ = state.group;
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
    if (!xkb) return out;
    if (XkbGetNames(display_, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names) {
        for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
            KeymapKey key;
            key.keycode = uint32_t(kc);
            // A key name fills up to four bytes and has no terminator when it uses them all, hence
            // the bounded length.
            if (xkb->names->keys) key.name.assign(xkb->names->keys[kc].name, strnlen(xkb->names->keys[kc].name, XkbKeyNameLength));
            const int groups = XkbKeyNumGroups(xkb, kc);
            if (groups > 0) {
                // A key with fewer layouts than the map types its first one.
                const int g = group_ < groups ? group_ : 0;
                const int width = XkbKeyGroupWidth(xkb, kc, g);
                for (int level = 0; level < 2 && level < width; ++level)
                    key.syms[size_t(level)] = uint32_t(XkbKeySymEntry(xkb, kc, level, g));
            }
            out.keys.push_back(std::move(key));
        }
        for (int i = 0; xkb->names->key_aliases && i < xkb->names->num_key_aliases; ++i) {
            const auto& a = xkb->names->key_aliases[i];
            out.aliases.emplace_back(std::string(a.alias, strnlen(a.alias, XkbKeyNameLength)),
                                     std::string(a.real, strnlen(a.real, XkbKeyNameLength)));
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return out;
}

unsigned X11Keyboard::x_mask(uint8_t modifiers) const {
    unsigned mask = 0;
    if (modifiers & modifier::control) mask |= ControlMask;
    if (modifiers & modifier::shift) mask |= ShiftMask;
    if (modifiers & modifier::alt) mask |= alt_mask_;
    if (modifiers & modifier::super) mask |= super_mask_;
    return mask;
}

uint8_t X11Keyboard::modifiers_of(unsigned state) const {
    uint8_t m = 0;
    if (state & ControlMask) m |= modifier::control;
    if (state & ShiftMask) m |= modifier::shift;
    if (state & alt_mask_) m |= modifier::alt;
    if (state & super_mask_) m |= modifier::super;
    return m;
}

// The lock keys change the event state, so one grab per lock state.
std::array<unsigned, 4> X11Keyboard::lock_variants() const {
    // With Num Lock on Mod2 these are 0, 2, 16 and 18.
    return {0u, unsigned(LockMask), num_lock_mask_, unsigned(LockMask) | num_lock_mask_};
}

KeyCode X11Keyboard::keycode_of(const Accelerator& combination) const {
    // A KeyCode is one byte, so an unchecked 300 would turn into key 44.
    if (uint32_t kc = keycode_for(keymap_, combination.code); kc > 0 && kc < 256) return KeyCode(kc);
    return 0;
}

bool X11Keyboard::grab(KeyCode keycode, uint8_t modifiers) {
    const unsigned mask = x_mask(modifiers);
    const Window root = DefaultRootWindow(display_);
    // Flushes out errors of earlier requests first, so they reach the previous handler and do not
    // count as a refused grab.
    XSync(display_, False);
    trap_display = display_;
    trap_failed = false;
    displaced_handler = XSetErrorHandler(trap_error);
    for (unsigned lock : lock_variants()) XGrabKey(display_, keycode, mask | lock, root, True, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    const bool failed = trap_failed;
    if (failed) {
        // Releases only the variants that were ours.
        for (unsigned lock : lock_variants()) XUngrabKey(display_, keycode, mask | lock, root);
        // Errors from the ungrabs must also arrive before the trap is lifted.
        XSync(display_, False);
    }
    XSetErrorHandler(displaced_handler);
    trap_display = nullptr;
    return !failed;
}

// The masks are computed anew from the current modifiers, so grabs must be released before read()
// changes them; otherwise the old ones would stay. The requests are only queued until something
// flushes the connection.
void X11Keyboard::ungrab(KeyCode keycode, uint8_t modifiers) {
    const Window root = DefaultRootWindow(display_);
    for (unsigned lock : lock_variants()) XUngrabKey(display_, keycode, x_mask(modifiers) | lock, root);
}

}  // namespace brivane::platform
