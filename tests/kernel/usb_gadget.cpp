// The gadget side of a USB locator made with the kernel's HID function (configfs, usb_f_hid)
// on a dummy host controller: the host sees a real USB device, driven by usbhid. This program
// serves the function's /dev/hidgN node: each output report the host sends is answered as the
// simulated locator answers it; it shares that code.
//
//   tarvex_usb_gadget --descriptor          writes the locator's report descriptor to stdout
//   tarvex_usb_gadget NODE [--slow MS] [--flood RATE COUNT]
//                                           serves NODE until SIGTERM
//
// --slow MS           answers MS milliseconds after the output report
// --flood RATE COUNT  once the first output report is answered, sends COUNT numbered input
//                     reports (FloodReport.h) at RATE a second, one report a write
//
// The function carries reports without an ID byte: 64 bytes each way, as the descriptor says.
// A write returns once the host has taken the report before it, so a flood goes out at the
// pace of the bus and never in a burst; a report that could not go out on time starts the
// timetable again rather than sending the missed ones back to back, and the flood's line says
// how often that happened. A reader blocked on the node survives the gadget's unbind and bind
// (unplug and replug), so one server lasts the whole check. Prints "serving NODE", and after a
// flood "sent N of COUNT in MS ms, fell behind F times". Exits 0 on SIGTERM, 2 on a bad option,
// 1 when the node cannot be used.

#include "FloodReport.h"
#include "TestDevice.h"
#include "platform/sources/SimDeviceBehaviour.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kReportBytes = platform::SimLocatorReportLength - 1; // no ID byte

struct Options {
    std::string node;
    long slowMs = 0;
    long floodRate = 0;
    long floodCount = 0;
};

bool parseOptions(int argc, char** argv, Options& options) {
    if (argc < 2)
        return false;
    options.node = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--slow" && i + 1 < argc) {
            if (!parseNumber(argv[++i], options.slowMs))
                return false;
        } else if (option == "--flood" && i + 2 < argc) {
            if (!parseNumber(argv[++i], options.floodRate) ||
                !parseNumber(argv[++i], options.floodCount) || options.floodRate == 0)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

int writeDescriptor() {
    const auto& descriptor = platform::simLocatorDescriptor();
    return std::fwrite(descriptor.data(), 1, descriptor.size(), stdout) == descriptor.size() ? 0
                                                                                             : 1;
}

bool send(int fd, const platform::Report& report) {
    while (::write(fd, report.data() + 1, kReportBytes) < 0) {
        if (errno != EINTR || stopRequested)
            return false;
    }
    return true;
}

void flood(int fd, const Options& options) {
    const auto interval = std::chrono::microseconds(1'000'000 / options.floodRate);
    const auto first = Clock::now();
    auto timetable = first;
    long onTimetable = 0; // reports sent since the timetable began
    long fellBehind = 0;
    long sent = 0;
    while (sent < options.floodCount && !stopRequested) {
        const auto due = timetable + onTimetable * interval;
        const auto now = Clock::now();
        if (now < due) {
            std::this_thread::sleep_until(due);
        } else if (now - due > interval) {
            timetable = now;
            onTimetable = 0;
            ++fellBehind;
        }
        if (!send(fd, floodReport(static_cast<std::uint64_t>(sent), Clock::now())))
            break;
        ++sent;
        ++onTimetable;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first);
    std::printf("sent %ld of %ld in %lld ms, fell behind %ld times\n", sent, options.floodCount,
                static_cast<long long>(took.count()), fellBehind);
    std::fflush(stdout);
}

// Serves until SIGTERM: a read interrupted by the signal ends the loop. Reads and writes that
// fail while the gadget is unbound (no host) are waited out.
int serve(const Options& options) {
    const int fd = ::open(options.node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "tarvex_usb_gadget: %s: %s\n", options.node.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("serving %s\n", options.node.c_str());
    std::fflush(stdout);
    platform::SimLocatorAnswers locator;
    bool flooded = false;
    std::uint8_t output[platform::SimLocatorReportLength] = {0}; // ID byte 0, then the data
    while (!stopRequested) {
        const ssize_t got = ::read(fd, output + 1, kReportBytes);
        if (got < 0) {
            if (errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const auto answer = locator.answer(output, static_cast<std::size_t>(got) + 1);
        if (!answer)
            continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(options.slowMs));
        if (!send(fd, *answer))
            std::fprintf(stderr, "tarvex_usb_gadget: answer lost: %s\n", std::strerror(errno));
        if (options.floodCount > 0 && !flooded) {
            flooded = true;
            flood(fd, options);
        }
    }
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--descriptor")
        return writeDescriptor();
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: tarvex_usb_gadget --descriptor | NODE [--slow MS] "
                             "[--flood RATE COUNT]\n");
        return 2;
    }
    stopOnSignals();
    return serve(options);
}
