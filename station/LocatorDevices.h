#pragma once
// The HID devices of this machine as the station front ends see them: a list that follows
// hot-plug, and any number of locators open at once, each for exchanges of one command and its
// answer. Everything happens on the UI thread: answers, unplugs and list changes arrive while
// its event loop (or the owner's own pump) runs the posted work, never from another thread.

#include "hid/HidControllerClass.h"
#include "locator/DeviceCommand.h"
#include "platform/device/DeviceLock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// One device of the list.
struct ListedDevice {
    int index = 0; // position in the controller's list
    std::string path;
    std::string port; // where it is plugged in; stays across unplug and replug there
    std::string name;
    std::string manufacturer;
    std::string serial;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t release = 0;
    bool locator = false;
    bool openable = false; // read-write access
};

// Why a device could not be opened; the message says it for the user.
class OpenFailure : public std::runtime_error {
public:
    enum class Reason { Gone, PermissionDenied, Busy };
    OpenFailure(Reason reason, const std::string& message)
        : std::runtime_error(message), reason(reason) {}
    Reason reason;
};

// What the user is told when an exchange ends without its answer.
std::string unpluggedDuringCommandText(const std::string& path);
std::string noAnswerText(const std::string& path, std::chrono::milliseconds timeout);

class LocatorDevices;

// One open device: checked out of the controller and locked against other processes. Closed
// (checked in, unlocked) when destroyed; destroy every connection before its LocatorDevices.
class LocatorConnection {
public:
    ~LocatorConnection();
    LocatorConnection(const LocatorConnection&) = delete;
    LocatorConnection& operator=(const LocatorConnection&) = delete;

    const ListedDevice& device() const { return device_; }
    bool gone() const { return gone_; }

    // Sends the command on the command road; onAnswer then gets the report text of the first
    // full report after it, once. Starting another exchange abandons this one: a late answer
    // of an abandoned exchange reaches no one.
    void exchange(TDeviceCommand command, std::function<void(const std::string&)> onAnswer);
    // Ends the exchange under way without its answer: what comes later reaches no one.
    void abandon();
    // Hands every input report to handler.
    void watch(THidDataEvent handler);

    // Called once when the device is unplugged while open; an exchange then never answers.
    std::function<void()> onGone;

private:
    friend class LocatorDevices;
    LocatorConnection(LocatorDevices& devices, THidDevice* hid, ListedDevice device,
                      std::unique_ptr<platform::DeviceLock> lock);
    void unplugged();

    LocatorDevices& devices_;
    THidDevice* hid_;
    ListedDevice device_;
    std::unique_ptr<platform::DeviceLock> lock_;
    bool gone_ = false;
    // False once destroyed: what was queued for it then reaches no one.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int exchanges_ = 0; // the latest exchange's number; answers of earlier ones are dropped
    std::function<void(const std::string&)> onAnswer_;
};

class LocatorDevices {
public:
    // Makes the controller and runs its first pass of the posted work, which fills the list.
    LocatorDevices();
    // Lets commands still on the road finish first (each waits for the UI thread).
    ~LocatorDevices();
    LocatorDevices(const LocatorDevices&) = delete;
    LocatorDevices& operator=(const LocatorDevices&) = delete;

    std::vector<ListedDevice> list();
    // Opens an attached device for reading and writing; raises OpenFailure.
    std::unique_ptr<LocatorConnection> open(const ListedDevice& device);

    // Called on every change of the list, after it has been refreshed.
    std::function<void()> onDevicesChanged;

private:
    friend class LocatorConnection;
    bool HidControlEnumerate(THidDevice* HidDev, int Idx);
    void HidControlDeviceUnplug(THidDevice* HidDev);
    void HidControlDeviceChange(void* Sender);
    void HidControlDeviceCreateError(THidDeviceController*, THidPnPInfo*, bool& Handled, bool&);
    void close(LocatorConnection& connection);

    std::unique_ptr<THidDeviceController> controller_;
    std::vector<ListedDevice> listing_; // filled by HidControlEnumerate
    std::map<THidDevice*, LocatorConnection*> open_;
};
