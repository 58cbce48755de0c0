// A Windows editor's window, made by a bridge under Wine, kept inside the
// caller's X11 window: reparented there at (0, 0) from an X connection of
// our own, with libX11 loaded only when an editor is embedded (a library
// that never shows one needs no X at all).
//
// Wine believes its window is a top-level one: it places it, and maps the
// pointer's coordinates, by where it thinks the window is on the screen.
// So it is told the window's real root position (a synthetic
// ConfigureNotify, as a window manager would send) when it maps and whenever
// an ancestor moves or is reparented, and a move of Wine's own (to where
// a top-level would be) is undone. Wine waits for a window manager's
// WM_STATE before it believes a hide or a close done: we set it, since no
// manager ever sees a window inside another.
#include "platform/Platform.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The calls we make, looked up in libX11 once.
struct X11Calls {
    Display* (*OpenDisplay)(const char*);
    int (*CloseDisplay)(Display*);
    int (*Connection)(Display*);  // XConnectionNumber, a macro's name in Xlib.h
    Status (*GetWindowAttributes)(Display*, Window, XWindowAttributes*);
    int (*ReparentWindow)(Display*, Window, Window, int, int);
    int (*SelectInput)(Display*, Window, long);
    int (*MoveWindow)(Display*, Window, int, int);
    int (*ResizeWindow)(Display*, Window, unsigned, unsigned);
    Status (*SendEvent)(Display*, Window, Bool, long, XEvent*);
    Bool (*TranslateCoordinates)(Display*, Window, Window, int, int, int*, int*, Window*);
    Status (*QueryTree)(Display*, Window, Window*, Window*, Window**, unsigned*);
    int (*Free)(void*);
    Atom (*InternAtom)(Display*, const char*, Bool);
    int (*ChangeProperty)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
    int (*SetInputFocus)(Display*, Window, int, Time);
    int (*Pending)(Display*);
    int (*NextEvent)(Display*, XEvent*);
    int (*Sync)(Display*, Bool);
    int (*Flush)(Display*);
    XErrorHandler (*SetErrorHandler)(XErrorHandler);
};

struct X11Symbol {
    const char* name;
    size_t offset;
};

#define X11_SYMBOL(name) {"X" #name, offsetof(X11Calls, name)}
const X11Symbol X11Symbols[] = {
    X11_SYMBOL(OpenDisplay),     X11_SYMBOL(CloseDisplay),   {"XConnectionNumber", offsetof(X11Calls, Connection)},
    X11_SYMBOL(GetWindowAttributes), X11_SYMBOL(ReparentWindow), X11_SYMBOL(SelectInput),
    X11_SYMBOL(MoveWindow),      X11_SYMBOL(ResizeWindow),   X11_SYMBOL(SendEvent),
    X11_SYMBOL(TranslateCoordinates), X11_SYMBOL(QueryTree), X11_SYMBOL(Free),
    X11_SYMBOL(InternAtom),      X11_SYMBOL(ChangeProperty), X11_SYMBOL(SetInputFocus),
    X11_SYMBOL(Pending),         X11_SYMBOL(NextEvent),      X11_SYMBOL(Sync),
    X11_SYMBOL(Flush),           X11_SYMBOL(SetErrorHandler),
};
#undef X11_SYMBOL

X11Calls g_x;
std::once_flag g_xLoaded;
bool g_xFound = false;

void X11_Load() {
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    for (const X11Symbol& symbol : X11Symbols) {
        void* address = dlsym(library, symbol.name);
        if (!address) return;  // the library stays loaded: harmless, and it may be the caller's too
        std::memcpy((char*)&g_x + symbol.offset, &address, sizeof address);
    }
    g_xFound = true;
}

bool X11_Found() {
    std::call_once(g_xLoaded, X11_Load);
    return g_xFound;
}

// The error handler is the process's: ours counts the errors on our own
// connections (a window gone between two requests is no reason to end
// the caller) and hands the others to the handler that was there before.
std::mutex g_handlerLock;
std::vector<Display*> g_displays;
XErrorHandler g_previousHandler = nullptr;
std::atomic<uint32_t> g_errors{0};

int Errors_Handle(Display* display, XErrorEvent* error) {
    {
        std::lock_guard<std::mutex> hold(g_handlerLock);
        for (Display* ours : g_displays)
            if (ours == display) {
                g_errors.fetch_add(1);
                return 0;
            }
    }
    return g_previousHandler ? g_previousHandler(display, error) : 0;
}

void Errors_Follow(Display* display) {
    std::lock_guard<std::mutex> hold(g_handlerLock);
    if (g_displays.empty()) g_previousHandler = g_x.SetErrorHandler(Errors_Handle);
    g_displays.push_back(display);
}

void Errors_Forget(Display* display) {
    std::lock_guard<std::mutex> hold(g_handlerLock);
    for (size_t k = 0; k < g_displays.size(); ++k)
        if (g_displays[k] == display) g_displays.erase(g_displays.begin() + (long)k);
    if (!g_displays.empty()) return;
    // Put back only when nobody replaced ours since.
    XErrorHandler current = g_x.SetErrorHandler(g_previousHandler);
    if (current != Errors_Handle) g_x.SetErrorHandler(current);
}

const long ChildEvents = StructureNotifyMask | PropertyChangeMask;
const long AncestorEvents = StructureNotifyMask;
const long ParentEvents = StructureNotifyMask | FocusChangeMask;
const long WmStateNormal = 1;

}  // namespace

struct PlatformEmbed {
    std::mutex lock;  // our Xlib calls, from the idle path and the thread
    Display* display;
    Window root;
    Window parent;  // the caller's window
    Window child;   // Wine's
    std::vector<Window> ancestors;  // the parent's, up to the root, as last followed
    int32_t width;
    int32_t height;
    bool mapped;
    bool destroyed;
    bool parentHasFocus;
    Atom wmState;
    int wakePipe[2];  // the thread's end of a stop
    PlatformThread thread;
};

namespace {

// The parent's ancestors, each watched for moves and reparenting: any of
// them moves the editor on the screen.
void Ancestors_Follow(PlatformEmbed* embed) {
    Display* display = embed->display;
    for (Window window : embed->ancestors) g_x.SelectInput(display, window, NoEventMask);
    embed->ancestors.clear();
    Window at = embed->parent;
    for (int depth = 0; depth < 64; ++depth) {
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        if (!g_x.QueryTree(display, at, &root, &up, &children, &count)) break;
        if (children) g_x.Free(children);
        if (!up || up == root) break;
        embed->ancestors.push_back(up);
        g_x.SelectInput(display, up, AncestorEvents);
        at = up;
    }
}

// What a window manager tells a top-level it moved: where it is on the
// screen, so Wine maps the pointer and places its popups right.
void Position_Tell(PlatformEmbed* embed) {
    if (embed->destroyed) return;
    int x = 0, y = 0;
    Window through = 0;
    if (!g_x.TranslateCoordinates(embed->display, embed->child, embed->root, 0, 0, &x, &y, &through)) return;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    XConfigureEvent& configure = event.xconfigure;
    configure.type = ConfigureNotify;
    configure.display = embed->display;
    configure.event = embed->child;
    configure.window = embed->child;
    configure.x = x;
    configure.y = y;
    configure.width = embed->width;
    configure.height = embed->height;
    configure.border_width = 0;
    configure.above = None;
    configure.override_redirect = False;
    g_x.SendEvent(embed->display, embed->child, False, StructureNotifyMask, &event);
}

void WmState_Set(PlatformEmbed* embed) {
    long state[2] = {WmStateNormal, (long)None};
    g_x.ChangeProperty(embed->display, embed->child, embed->wmState, embed->wmState, 32, PropModeReplace,
                       (const unsigned char*)state, 2);
}

void Focus_Give(PlatformEmbed* embed) {
    if (embed->mapped && !embed->destroyed && embed->parentHasFocus)
        g_x.SetInputFocus(embed->display, embed->child, RevertToParent, CurrentTime);
}

void Child_Event(PlatformEmbed* embed, const XEvent& event) {
    switch (event.type) {
    case MapNotify:
        embed->mapped = true;
        WmState_Set(embed);
        Position_Tell(embed);
        Focus_Give(embed);
        break;
    case UnmapNotify: embed->mapped = false; break;
    case ConfigureNotify: {
        const XConfigureEvent& configure = event.xconfigure;
        if (configure.send_event) break;  // ours
        embed->width = configure.width;
        embed->height = configure.height;
        if (configure.x != 0 || configure.y != 0) g_x.MoveWindow(embed->display, embed->child, 0, 0);
        Position_Tell(embed);
        break;
    }
    case ReparentNotify:
        // Wine takes a window it thinks a top-level back to the root now and
        // then (when it is shown again, say): it goes back where it lives.
        if (event.xreparent.parent != embed->parent && !embed->destroyed)
            g_x.ReparentWindow(embed->display, embed->child, embed->parent, 0, 0);
        break;
    case DestroyNotify: embed->destroyed = true; break;
    default: break;
    }
}

void Event_Handle(PlatformEmbed* embed, const XEvent& event) {
    Window window = event.xany.window;
    if (event.type == ConfigureNotify) window = event.xconfigure.window;
    if (event.type == ReparentNotify) window = event.xreparent.window;
    if (event.type == MapNotify) window = event.xmap.window;
    if (event.type == UnmapNotify) window = event.xunmap.window;
    if (event.type == DestroyNotify) window = event.xdestroywindow.window;
    if (window == embed->child) {
        Child_Event(embed, event);
        return;
    }
    if (window == embed->parent && (event.type == FocusIn || event.type == FocusOut)) {
        embed->parentHasFocus = event.type == FocusIn;
        Focus_Give(embed);
        return;
    }
    if (event.type == ReparentNotify) Ancestors_Follow(embed);
    if (event.type == ConfigureNotify || event.type == ReparentNotify) Position_Tell(embed);
}

// Every event that has come, and those its handling brings.
void Events_Serve(PlatformEmbed* embed) {
    XEvent event;
    while (g_x.Pending(embed->display) > 0) {
        g_x.NextEvent(embed->display, &event);
        Event_Handle(embed, event);
    }
}

// Where no idle comes, events are served here: it sleeps in poll on the X
// connection and on its stop pipe.
void Embed_Thread(void* argument) {
    PlatformEmbed* embed = (PlatformEmbed*)argument;
    struct pollfd waits[2];
    waits[0].fd = g_x.Connection(embed->display);
    waits[0].events = POLLIN;
    waits[1].fd = embed->wakePipe[0];
    waits[1].events = POLLIN;
    for (;;) {
        waits[0].revents = waits[1].revents = 0;
        if (poll(waits, 2, -1) < 0) continue;
        if (waits[1].revents) return;
        std::lock_guard<std::mutex> hold(embed->lock);
        Events_Serve(embed);
    }
}

// Whether the window is there, its attributes into *attributes.
bool Window_Exists(Display* display, Window window, XWindowAttributes* attributes) {
    uint32_t before = g_errors.load();
    Status found = g_x.GetWindowAttributes(display, window, attributes);
    g_x.Sync(display, False);
    return found && g_errors.load() == before;
}

}  // namespace

PlatformEmbed* Platform_EmbedOpen(uint64_t parent) {
    if (!parent || parent > 0xFFFFFFFFu || !X11_Found()) return nullptr;
    Display* display = g_x.OpenDisplay(nullptr);
    if (!display) return nullptr;
    Errors_Follow(display);
    XWindowAttributes attributes;
    if (!Window_Exists(display, (Window)parent, &attributes)) {
        Errors_Forget(display);
        g_x.CloseDisplay(display);
        return nullptr;
    }
    PlatformEmbed* embed = new (std::nothrow) PlatformEmbed();
    if (!embed || pipe(embed->wakePipe) != 0) {
        delete embed;
        Errors_Forget(display);
        g_x.CloseDisplay(display);
        return nullptr;
    }
    embed->display = display;
    embed->root = attributes.root;
    embed->parent = (Window)parent;
    embed->wmState = g_x.InternAtom(display, "WM_STATE", False);
    return embed;
}

bool Platform_EmbedAdopt(PlatformEmbed* embed, uint64_t child, int32_t width, int32_t height) {
    if (!embed || !child || child > 0xFFFFFFFFu) return false;
    std::lock_guard<std::mutex> hold(embed->lock);
    Display* display = embed->display;
    embed->child = (Window)child;
    embed->width = width;
    embed->height = height;
    XWindowAttributes attributes;
    if (!Window_Exists(display, embed->child, &attributes)) return false;
    g_x.SelectInput(display, embed->child, ChildEvents);
    g_x.SelectInput(display, embed->parent, ParentEvents);
    Ancestors_Follow(embed);
    g_x.ReparentWindow(display, embed->child, embed->parent, 0, 0);
    if (width > 0 && height > 0) g_x.ResizeWindow(display, embed->child, (unsigned)width, (unsigned)height);
    uint32_t before = g_errors.load();
    g_x.Sync(display, False);
    if (g_errors.load() != before) return false;
    embed->thread = Platform_ThreadStart(Embed_Thread, embed, nullptr);
    return embed->thread != nullptr;
}

void Platform_EmbedServe(PlatformEmbed* embed) {
    if (!embed) return;
    // The thread holds it only while events are in hand: the idle path need
    // not wait for them to be served twice.
    std::unique_lock<std::mutex> hold(embed->lock, std::try_to_lock);
    if (hold.owns_lock()) Events_Serve(embed);
}

void Platform_EmbedResize(PlatformEmbed* embed, int32_t width, int32_t height) {
    if (!embed || width <= 0 || height <= 0) return;
    std::lock_guard<std::mutex> hold(embed->lock);
    if (embed->destroyed || (width == embed->width && height == embed->height)) return;
    embed->width = width;
    embed->height = height;
    g_x.ResizeWindow(embed->display, embed->child, (unsigned)width, (unsigned)height);
    g_x.Flush(embed->display);
}

void Platform_EmbedClose(PlatformEmbed* embed, uint32_t milliseconds) {
    if (!embed) return;
    if (embed->thread) {
        char stop = 1;
        // The thread only waits in poll or serves events: it ends at once.
        if (write(embed->wakePipe[1], &stop, 1) == 1) Platform_ThreadWait(embed->thread, 0xFFFFFFFFu);
        Platform_ThreadClose(embed->thread);
    }
    Display* display = embed->display;
    // The caller may destroy its window as soon as we return: Wine's must be
    // gone by then, or its destruction meets a window already taken with it.
    double until = Platform_NowSeconds() + milliseconds / 1000.0;
    struct pollfd wait = {g_x.Connection(display), POLLIN, 0};
    for (;;) {
        Events_Serve(embed);
        if (!embed->child || embed->destroyed) break;
        double left = until - Platform_NowSeconds();
        if (left <= 0) break;
        poll(&wait, 1, (int)(left * 1000) + 1);
    }
    if (!embed->destroyed && embed->child) {
        // Not gone in time: out of the caller's window, so it goes alone.
        g_x.SelectInput(display, embed->child, NoEventMask);
        g_x.ReparentWindow(display, embed->child, embed->root, 0, 0);
    }
    g_x.SelectInput(display, embed->parent, NoEventMask);
    for (Window window : embed->ancestors) g_x.SelectInput(display, window, NoEventMask);
    g_x.Sync(display, False);
    Errors_Forget(display);
    g_x.CloseDisplay(display);
    close(embed->wakePipe[0]);
    close(embed->wakePipe[1]);
    delete embed;
}

uint32_t Platform_EmbedErrorCount() { return g_errors.load(); }
