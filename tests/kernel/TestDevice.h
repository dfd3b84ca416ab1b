#pragma once
// What the kernel check's test devices share: the numbers of their command lines, and the stop
// that SIGTERM or SIGINT asks for.

#include <cerrno>
#include <csignal>
#include <cstdlib>

inline volatile std::sig_atomic_t stopRequested = 0;

// SIGTERM and SIGINT set stopRequested. Without SA_RESTART, a read or write blocked when the
// signal comes returns with EINTR, so a device waiting for its node stops too.
inline void stopOnSignals() {
    struct sigaction action {};
    action.sa_handler = [](int) { stopRequested = 1; };
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// A whole number from 0.
inline bool parseNumber(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0;
}
