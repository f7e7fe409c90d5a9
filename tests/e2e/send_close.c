/* Sends a window manager's close request (WM_PROTOCOLS / WM_DELETE_WINDOW)
 * to every top-level window whose name is argv[1], as a window manager does
 * for the close box. Exit status 0 when at least one window got it. */
#include <stdio.h>
#include <string.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

/* Walks the window tree down from the root and sends a close request to windows whose name matches
   exactly. Visit asks HasName about a window, calls SendClose on a match and adds up the
   successful sends, which main turns into the exit status. HasName tries the older name property
   first and falls back to the UTF-8 one. */
static int HasName(Display* display, Window window, const char* name) {
    char* plain = NULL;
    int found = 0;
    if (XFetchName(display, window, &plain) && plain) {
        found = strcmp(plain, name) == 0;
        XFree(plain);
    }
    if (found) return 1;
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* value = NULL;
    /* The length 256 counts 32-bit units, so at most 1024 bytes are read. Xlib adds a zero byte
       after the data, which lets strcmp treat it as a string. */
    if (XGetWindowProperty(display, window, netName, 0, 256, False, utf8, &type, &format, &count, &after, &value) ==
            Success &&
        value) {
        found = strcmp((const char*)value, name) == 0;
        XFree(value);
    }
    return found;
}

static int SendClose(Display* display, Window window) {
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    /* Format 32 means the data is read as longs, hence data.l below. */
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    /* With an empty event mask the server delivers the event to the client that created the
       window. */
    return XSendEvent(display, window, False, NoEventMask, &event) != 0;
}

static int Visit(Display* display, Window window, const char* name, int depth) {
    int sent = 0;
    if (HasName(display, window, name)) sent += SendClose(display, window);
    /* The root is depth 0, so windows down to depth 3 are checked. This reaches clients that a
       window manager has placed inside its own frame windows. */
    if (depth >= 3) return sent;
    Window root, parent, *children = NULL;
    unsigned int n = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &n)) {
        /* A match does not stop the descent; several windows can be asked to close. */
        for (unsigned int i = 0; i < n; ++i) sent += Visit(display, children[i], name, depth + 1);
        if (children) XFree(children);
    }
    return sent;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s WINDOW-NAME\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open display\n");
        return 2;
    }
    int sent = Visit(display, DefaultRootWindow(display), argv[1], 0);
    /* XSendEvent only queues requests; this waits until the server has handled them. */
    XSync(display, False);
    XCloseDisplay(display);
    if (!sent) fprintf(stderr, "no window named \"%s\"\n", argv[1]);
    return sent ? 0 : 1;
}
