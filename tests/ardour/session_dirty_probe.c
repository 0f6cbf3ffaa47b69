/* Tells when Ardour marks its session modified, for ardourN-lua, whose Lua has no way to
 * ask (Session::dirty() is not bound, nor the session's state flags). Preloaded
 * (LD_PRELOAD) into the headless Ardour, it stands in front of libardour's
 * Session::set_dirty, set_clean and unset_dirty (libardour calls them through its PLT, so
 * a preloaded definition takes every call) and passes each one on unchanged.
 *
 * Ardour ignores set_dirty while a session loads; loading ends with set_clean, the first
 * this process sees. From then on each set_dirty prints
 *     CORVANE_SESSION dirty t=<seconds> <caller> < <its caller> < ...
 * (the callers as the dynamic symbol table names them, mangled), and set_clean and
 * unset_dirty (a save, mostly) print "CORVANE_SESSION clean t=..." / "... unset t=...".
 * The session is modified at a moment when a dirty line follows the last clean or unset
 * line before it. The lines go to stderr with write(2), unbuffered, so that a marker the
 * Lua script writes to stderr falls in order among them. After 64 dirty lines it keeps
 * quiet (a plug-in that changes a value every cycle would fill the log).
 *
 * Plain C and glibc only: check-package.sh builds it on the host for roots that have no
 * compiler. The mangled names are those of Ardour 7, 8 and 9 alike (x86_64, GCC). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int loaded; /* a set_clean was seen: the session is no longer loading */
static int dirty_lines;

static void emit (const char* text, size_t length)
{
    while (length > 0)
    {
        const ssize_t n = write (2, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= (size_t) n;
    }
}

static double now (void)
{
    struct timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

static void event (const char* what)
{
    char line[96];
    const int n = snprintf (line, sizeof line, "CORVANE_SESSION %s t=%.3f\n", what, now());
    if (n > 0)
        emit (line, (size_t) n < sizeof line ? (size_t) n : sizeof line - 1);
}

/* "CORVANE_SESSION dirty t=... f1 < f2 < ..." with the function names of the callers
 * (backtrace_symbols_fd's "path(name+0x12) [addr]" cut to the name). */
static void dirty_event (void)
{
    void* frames[16];
    const int count = backtrace (frames, 16);
    char line[4096];
    size_t used = 0;
    int n = snprintf (line, sizeof line, "CORVANE_SESSION dirty t=%.3f", now());
    if (n < 0)
        return;
    used = (size_t) n;

    /* frames[0] is this function, frames[1] the stand-in for set_dirty */
    for (int i = 2; i < count && used + 8 < sizeof line; ++i)
    {
        Dl_info info;
        const char* name = "?";
        if (dladdr (frames[i], &info) != 0 && info.dli_sname != NULL)
            name = info.dli_sname;
        n = snprintf (line + used, sizeof line - used, "%s%s", i == 2 ? " " : " < ", name);
        if (n < 0 || (size_t) n >= sizeof line - used)
            break;
        used += (size_t) n;
    }
    if (used >= sizeof line - 1)
        used = sizeof line - 2;
    line[used++] = '\n';
    emit (line, used);
}

static void* next_definition (const char* symbol)
{
    void* f = dlsym (RTLD_NEXT, symbol);
    if (f == NULL)
    {
        static const char text[] = "CORVANE_SESSION error: a libardour symbol is missing\n";
        emit (text, sizeof text - 1);
    }
    return f;
}

void _ZN6ARDOUR7Session9set_dirtyEv (void* self)
{
    static void (*real) (void*);
    if (real == NULL)
        real = (void (*) (void*)) next_definition ("_ZN6ARDOUR7Session9set_dirtyEv");
    if (loaded && dirty_lines < 64)
    {
        ++dirty_lines;
        dirty_event();
    }
    if (real != NULL)
        real (self);
}

void _ZN6ARDOUR7Session9set_cleanEv (void* self)
{
    static void (*real) (void*);
    if (real == NULL)
        real = (void (*) (void*)) next_definition ("_ZN6ARDOUR7Session9set_cleanEv");
    if (real != NULL)
        real (self);
    loaded = 1;
    event ("clean");
}

void _ZN6ARDOUR7Session11unset_dirtyEb (void* self, _Bool emit_changed)
{
    static void (*real) (void*, _Bool);
    if (real == NULL)
        real = (void (*) (void*, _Bool)) next_definition ("_ZN6ARDOUR7Session11unset_dirtyEb");
    if (real != NULL)
        real (self, emit_changed);
    if (loaded)
        event ("unset");
}
