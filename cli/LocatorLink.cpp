/*
 * Implements the command-line link to one locator at a time: list devices, pick one by a selector,
 * open it, then run command exchanges while pumping the UI-thread queue itself. Exchange polls in
 * 10 ms pump slices until an answer arrives, the device goes, or the answer timeout ends. Device
 * failures become ECliError with distinct exit codes. Open must succeed before Exchange, and Watch
 * does nothing without an open connection.
 */
#include "cli/LocatorLink.h"

#include "platform/uithread/EventLoop.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

// Accepts only 1 to 5 decimal digits, which keeps the std::stoi in Select within int range.
bool isIndex(const std::string& text) {
    return !text.empty() && text.size() < 6 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string listingLine(const ListedDevice& device) {
    return "  " + std::to_string(device.index) + "  " + device.path +
           (device.serial.empty() ? "" : "  serial " + device.serial);
}

TExitCode exitCodeOf(OpenFailure::Reason reason) {
    switch (reason) {
    case OpenFailure::Reason::PermissionDenied:
        return TExitCode::PermissionDenied;
    case OpenFailure::Reason::Busy:
        return TExitCode::DeviceBusy;
    case OpenFailure::Reason::Gone:
        break;
    }
    return TExitCode::NoLocator;
}

} // namespace

TLocatorLink::TLocatorLink(std::chrono::milliseconds answerTimeout)
    : answerTimeout_(answerTimeout) {}

TLocatorLink::~TLocatorLink() {
    connection_.reset();
}

// Always runs what is already queued. With a positive wait, it blocks up to that long and runs the
// queue again only if work arrived.
void TLocatorLink::Pump(std::chrono::milliseconds wait) {
    platform::PumpMessages();
    if (wait.count() > 0 && platform::WaitForPostedWork(static_cast<DWORD>(wait.count())))
        platform::PumpMessages();
}

ListedDevice TLocatorLink::Select(const std::string& selector) {
    const std::vector<ListedDevice> devices = List();
    std::vector<ListedDevice> chosen;
    for (const ListedDevice& device : devices) {
        // With no selector, only locators are chosen. Otherwise a device matches on its path, its
        // non-empty serial or its index, so "2" picks index 2 and also any device whose path or
        // serial is "2".
        const bool named = selector.empty()
                               ? device.locator
                               : device.path == selector ||
                                     (!device.serial.empty() && device.serial == selector) ||
                                     (isIndex(selector) && std::stoi(selector) == device.index);
        if (named)
            chosen.push_back(device);
    }
    if (chosen.empty())
        throw ECliError(TExitCode::NoLocator, selector.empty()
                                                  ? "No locator found."
                                                  : "No device matches --device " + selector + ".");
    if (chosen.size() > 1) {
        std::string message =
            "Several " + std::string(selector.empty() ? "locators are attached" : "devices match") +
            "; choose one with --device (index, path or serial):";
        for (const ListedDevice& device : chosen)
            message += "\n" + listingLine(device);
        throw ECliError(TExitCode::Usage, message);
    }
    // Only reachable with a selector, since an empty one chooses locators only.
    if (!chosen.front().locator)
        throw ECliError(TExitCode::Usage, chosen.front().path + " is not a locator.");
    return chosen.front();
}

void TLocatorLink::Open(const ListedDevice& device) {
    // The previous connection is dropped first, so two devices are never held at once.
    connection_.reset();
    try {
        connection_ = devices_.open(device);
    } catch (const OpenFailure& failure) {
        throw ECliError(exitCodeOf(failure.reason), failure.what());
    }
}

std::string TLocatorLink::Exchange(TDeviceCommand command) {
    if (!connection_ || connection_->gone())
        throw ECliError(TExitCode::DeviceGone, "The device is gone.");
    std::optional<std::string> answer;
    // The callback fills the local answer, which the loop below polls; answers arrive only while
    // the queue is pumped.
    connection_->exchange(std::move(command), [&answer](const std::string& Str) { answer = Str; });
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout_;
    while (!answer && !connection_->gone() && std::chrono::steady_clock::now() < deadline)
        Pump(std::chrono::milliseconds(10));
    if (answer)
        return *answer;
    // Reached only without an answer. gone() then decides between DeviceGone for an unplug and
    // NoAnswer for the timeout.
    connection_->abandon();
    const std::string& path = connection_->device().path;
    if (connection_->gone())
        throw ECliError(TExitCode::DeviceGone, unpluggedDuringCommandText(path));
    throw ECliError(TExitCode::NoAnswer, noAnswerText(path, answerTimeout_));
}

void TLocatorLink::Watch(THidDataEvent handler) {
    if (connection_)
        connection_->watch(std::move(handler));
}
