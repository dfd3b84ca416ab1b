// The gadget side of a USB locator made with the kernel's HID function (configfs, usb_f_hid)
// on a dummy host controller: the host sees a real USB device, driven by usbhid. This program
// serves the function's /dev/hidgN node: each output report the host sends is answered as the
// simulated locator answers it; it shares that code.
//
//   tarvex_usb_gadget --descriptor          writes the locator's report descriptor to stdout
//   tarvex_usb_gadget NODE [--slow MS]      serves NODE until SIGTERM
//
// --slow MS  answers MS milliseconds after the output report
//
// The function carries reports without an ID byte: 64 bytes each way, as the descriptor says.
// A reader blocked on the node survives the gadget's unbind and bind (unplug and replug), so
// one server lasts the whole check. Exits 0 on SIGTERM, 2 on a bad option, 1 when the node
// cannot be used.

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

constexpr std::size_t kReportBytes = platform::SimLocatorReportLength - 1; // no ID byte

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

int writeDescriptor() {
    const auto& descriptor = platform::simLocatorDescriptor();
    return std::fwrite(descriptor.data(), 1, descriptor.size(), stdout) == descriptor.size() ? 0
                                                                                             : 1;
}

// Serves until SIGTERM: a read interrupted by the signal ends the loop. Reads and writes that
// fail while the gadget is unbound (no host) are waited out.
int serve(const char* node, long slowMs) {
    const int fd = ::open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "tarvex_usb_gadget: %s: %s\n", node, std::strerror(errno));
        return 1;
    }
    std::printf("serving %s\n", node);
    std::fflush(stdout);
    platform::SimLocatorAnswers locator;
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
        std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
        if (::write(fd, answer->data() + 1, kReportBytes) < 0)
            std::fprintf(stderr, "tarvex_usb_gadget: answer lost: %s\n", std::strerror(errno));
    }
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--descriptor")
        return writeDescriptor();
    long slowMs = 0;
    if (argc == 4 && std::string(argv[2]) == "--slow")
        slowMs = std::strtol(argv[3], nullptr, 10);
    else if (argc != 2) {
        std::fprintf(stderr, "usage: tarvex_usb_gadget --descriptor | NODE [--slow MS]\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = requestStop; // no SA_RESTART: a blocked read ends on SIGTERM
    sigaction(SIGTERM, &action, nullptr);
    return serve(argv[1], slowMs);
}
