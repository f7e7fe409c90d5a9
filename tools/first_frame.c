/* Starts a program and times, from just before its fork, when its window
 * (the top-level window named argv[1]) becomes viewable and when that window
 * first shows anything other than black, by polling a few of its rows with
 * XGetImage every quarter millisecond.
 *
 *   ondavi_first_frame WINDOW-NAME PROGRAM [ARGUMENTS...]
 *
 * The program's standard output goes to this helper's standard error. Lines
 * on standard output, each flushed at once:
 *   pid N            the program's process id
 *   window_ms T      window viewable (or "window_ms none" after 10 s)
 *   frame_ms T       first non-black row (or "frame_ms none" after 10 s)
 *   cpu_ms T         CPU time the program's threads had used by then
 *                    (/proc/PID/task/[*]/schedstat; threads that have
 *                    ended are not counted)
 * Then commands are read from standard input, one a line:
 *   count MS         counts how often the sampled rows change over MS
 *                    milliseconds; answers "frames N" (with a scene that
 *                    changes in every frame, the frames presented)
 * At the end of standard input the helper waits for the program and answers
 *   exit N           its exit status (or "signal N")
 *   maxrss_kb N      its peak resident set (getrusage of the child)
 * Exit status 0 when the program exited normally. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#define POLL_NS 250000L
#define COUNT_POLL_NS 1000000L
#define GIVE_UP_NS 10000000000LL
#define SAMPLE_ROWS 6

static int64_t NowNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void Pause(long ns) {
    struct timespec ts = {0, ns};
    nanosleep(&ts, NULL);
}

/* The window may go away between finding and reading it. */
static int IgnoreErrors(Display* display, XErrorEvent* event) {
    (void)display;
    (void)event;
    return 0;
}

static int HasName(Display* display, Window window, const char* name) {
    char* plain = NULL;
    int found = 0;
    if (XFetchName(display, window, &plain) && plain) {
        found = strcmp(plain, name) == 0;
        XFree(plain);
    }
    return found;
}

/* Top-level windows (and, under a window manager, their frames' children). */
static Window FindNamed(Display* display, Window window, const char* name, int depth) {
    if (depth > 0 && HasName(display, window, name)) return window;
    if (depth >= 2) return 0;
    Window root, parent, *children = NULL, found = 0;
    unsigned int n = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &n)) {
        for (unsigned int i = n; i-- > 0 && !found;) found = FindNamed(display, children[i], name, depth + 1);
        if (children) XFree(children);
    }
    return found;
}

static int Viewable(Display* display, Window window, int* width, int* height) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a)) return 0;
    *width = a.width;
    *height = a.height;
    return a.map_state == IsViewable;
}

/* Reads `count` rows at the heights given in `at` (parts of the height);
 * puts their hash in *hash and answers whether any pixel has a channel
 * above 8. -1 when a row could not be read. */
static int SampleRows(Display* display, Window window, int width, int height, const double* at, int count,
                      uint64_t* hash) {
    int lit = 0;
    uint64_t h = 1469598103934665603ULL;
    for (int i = 0; i < count; ++i) {
        const int y = (int)(height * at[i]);
        XImage* image = XGetImage(display, window, 0, y, (unsigned)width, 1, AllPlanes, ZPixmap);
        if (!image) return -1;
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, 0);
            const unsigned r = (unsigned)((p & image->red_mask) >> 16), g = (unsigned)((p & image->green_mask) >> 8),
                           b = (unsigned)(p & image->blue_mask);
            if (r > 8 || g > 8 || b > 8) lit = 1;
            h = (h ^ (uint64_t)p) * 1099511628211ULL;
        }
        XDestroyImage(image);
    }
    *hash = h;
    return lit;
}

/* For the first frame: rows spread over the window. */
static const double kSpread[SAMPLE_ROWS] = {1 / 12.0, 3 / 12.0, 5 / 12.0, 7 / 12.0, 9 / 12.0, 11 / 12.0};
/* For counting frames, as few rows as show a change in every frame of the
 * title scene (the turning cube in the middle, the scroller near the
 * bottom), read once a millisecond: enough for 60 frames a second without
 * loading the X server so much that the program misses frames. */
static const double kChanging[2] = {0.5, 0.9};

/* CPU time of the live threads of `pid` so far, in ms; -1 when unreadable. */
static double ThreadsCpuMs(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR* dir = opendir(path);
    if (!dir) return -1;
    double total = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.') continue;
        char file[320];
        snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", (int)pid, entry->d_name);
        FILE* f = fopen(file, "r");
        if (!f) continue;
        unsigned long long ns = 0;
        if (fscanf(f, "%llu", &ns) == 1) total += ns / 1e6;
        fclose(f);
    }
    closedir(dir);
    return total;
}

static void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s WINDOW-NAME PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const char* name = argv[1];
    /* A server that has only just reported its display number may not
     * answer at once. */
    Display* display = NULL;
    for (int attempt = 0; attempt < 100 && !(display = XOpenDisplay(NULL)); ++attempt) Pause(20000000L);
    if (!display) {
        fprintf(stderr, "cannot open display\n");
        return 2;
    }
    XSetErrorHandler(IgnoreErrors);
    const Window root = DefaultRootWindow(display);

    const int64_t start = NowNs();
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execv(argv[2], argv + 2);
        perror("exec");
        _exit(127);
    }
    Say("pid %d", (int)child);

    Window window = 0;
    int reaped = 0, status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    int width = 0, height = 0;
    int64_t now = start;
    while (now - start < GIVE_UP_NS) {
        Window w = FindNamed(display, root, name, 0);
        if (w && Viewable(display, w, &width, &height) && width > 0 && height > 0) {
            window = w;
            break;
        }
        if (wait4(child, &status, WNOHANG, &usage) == child) {
            reaped = 1;
            break;
        }
        Pause(POLL_NS);
        now = NowNs();
    }
    if (window)
        Say("window_ms %.2f", (NowNs() - start) / 1e6);
    else
        Say("window_ms none");

    int framed = 0;
    uint64_t hash = 0;
    while (window && NowNs() - start < GIVE_UP_NS) {
        if (SampleRows(display, window, width, height, kSpread, SAMPLE_ROWS, &hash) == 1) {
            framed = 1;
            break;
        }
        Pause(POLL_NS);
    }
    if (framed) {
        Say("frame_ms %.2f", (NowNs() - start) / 1e6);
        Say("cpu_ms %.2f", ThreadsCpuMs(child));
    } else {
        Say("frame_ms none");
        Say("cpu_ms none");
    }

    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        long ms = 0;
        if (sscanf(line, "count %ld", &ms) == 1 && window) {
            long changes = 0;
            uint64_t last = 0;
            SampleRows(display, window, width, height, kChanging, 2, &last);
            const int64_t end = NowNs() + ms * 1000000LL;
            while (NowNs() < end) {
                uint64_t h = 0;
                if (SampleRows(display, window, width, height, kChanging, 2, &h) < 0) break;
                if (h != last) ++changes;
                last = h;
                Pause(COUNT_POLL_NS);
            }
            Say("frames %ld", changes);
        } else {
            Say("unknown command");
        }
    }

    while (!reaped && wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        Say("exit %d", WEXITSTATUS(status));
    else
        Say("signal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    Say("maxrss_kb %ld", usage.ru_maxrss);
    XCloseDisplay(display);
    return WIFEXITED(status) ? 0 : 1;
}
