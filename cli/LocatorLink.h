#pragma once
// tarvexctl's side of the device layer: one locator at a time, each exchange waited for. The
// HID layer delivers answers, reports and hot-plug news on the UI thread (this process's main
// thread) through the plain queue of platform/uithread; without a window, the link pumps that
// queue itself while it waits.

#include "cli/CliError.h"
#include "station/LocatorDevices.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class TLocatorLink {
public:
    // Builds the device list (the controller's first pass of the queue).
    explicit TLocatorLink(std::chrono::milliseconds answerTimeout);
    ~TLocatorLink();
    TLocatorLink(const TLocatorLink&) = delete;
    TLocatorLink& operator=(const TLocatorLink&) = delete;

    // Runs what is queued for the UI thread, waiting up to `wait` for something to arrive.
    void Pump(std::chrono::milliseconds wait);

    std::vector<ListedDevice> List() { return devices_.list(); }
    // The locator `selector` names (a path, a serial number or an index from List), or the
    // one locator attached when it is empty. Raises ECliError: none, several, not a locator.
    ListedDevice Select(const std::string& selector);

    // Checks the device out, locks it and makes sure it may be read and written. Raises
    // ECliError (gone, permission denied, busy).
    void Open(const ListedDevice& device);
    bool DeviceGone() const { return connection_ && connection_->gone(); }
    const ListedDevice& Opened() const { return connection_->device(); }

    // Sends the command on the command road and waits for its answer: the report text of the
    // first full report after it. Raises ECliError NoAnswer or DeviceGone.
    std::string Exchange(TDeviceCommand command);
    // Hands every input report of the open device to handler (on this thread, while pumping).
    void Watch(THidDataEvent handler);

private:
    std::chrono::milliseconds answerTimeout_;
    LocatorDevices devices_;
    std::unique_ptr<LocatorConnection> connection_;
};
