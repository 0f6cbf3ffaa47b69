#pragma once

// Marks the audio thread's entry points. Under RealtimeSanitizer (clang 20 and
// later with -fsanitize=realtime) a marked function and everything it calls is
// checked at run time: an allocation, a lock or a blocking system call inside it
// stops the program with a report. Elsewhere the mark is empty, so no compiler
// runs its static checks of the attribute on code that calls into the framework.

#if defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
  #define CORVANE_NONBLOCKING [[clang::nonblocking]]
 #endif
#endif

#ifndef CORVANE_NONBLOCKING
 #define CORVANE_NONBLOCKING
#endif
