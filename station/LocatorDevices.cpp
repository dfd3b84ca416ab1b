/*
 * Lists HID devices through a device controller, with the strings and IDs they report, and marks
 * those matching the locator's vendor and product IDs. open() checks one device out of the
 * controller and wraps it, with its lock, in a LocatorConnection. Each open connection is recorded
 * in open_ so an unplug reaches it, and it checks the device back in when destroyed. A connection
 * runs one command exchange at a time. Exchanges are numbered so answers to an old one are
 * dropped, and answers and unplugs are delivered on the UI thread.
 */
#include "station/LocatorDevices.h"

#include "locator/DeviceAccess.h"
#include "locator/LocatorAnswer.h"
#include "platform/uithread/EventLoop.h"
#include "platform/uithread/Thread.h"
#include "platform/win32/Utf16.h"

namespace {

constexpr std::uint16_t kLocatorVendorId = 0x3F7C;
constexpr std::uint16_t kLocatorProductId = 0x5A21;
constexpr int kInputBuffers = 64;

// The cast relies on wchar_t and char16_t both being 16-bit UTF-16 units, as on Windows.
std::string utf8(const std::u16string& text) {
    return platform::utf8FromUtf16(reinterpret_cast<LPCWSTR>(text.c_str()));
}

} // namespace

std::string unpluggedDuringCommandText(const std::string& path) {
    return path + " was unplugged during the command.";
}

std::string noAnswerText(const std::string& path, std::chrono::milliseconds timeout) {
    return path + " did not answer within " + std::to_string(timeout.count()) + " ms.";
}

LocatorConnection::LocatorConnection(LocatorDevices& devices, THidDevice* hid, ListedDevice device,
                                     std::unique_ptr<platform::DeviceLock> lock)
    : devices_(devices), hid_(hid), device_(std::move(device)), lock_(std::move(lock)) {
    hid_->SetNumInputBuffers(kInputBuffers);
    hid_->SetNumOverlappedBuffers(kInputBuffers);
}

// alive_ goes false first so callbacks already queued for this connection do nothing.
LocatorConnection::~LocatorConnection() {
    *alive_ = false;
    devices_.close(*this);
}

// Answers and unplugs reach the callbacks through the UI thread's queue rather than from inside
// the device's handlers, so a callback may start the next exchange or end the connection.
void LocatorConnection::exchange(TDeviceCommand command,
                                 std::function<void(const std::string&)> onAnswer) {
    // Starting an exchange supersedes any earlier one: its number no longer matches exchanges_,
    // and onAnswer_ is replaced.
    auto alive = alive_;
    const int exchange = ++exchanges_;
    onAnswer_ = std::move(onAnswer);
    command.Handler = THidDataEvent(std::function<void(THidDevice*, BYTE, const BYTE*, USHORT)>(
        [this, alive, exchange](THidDevice*, BYTE, const BYTE* Data, USHORT Size) {
            // Reports that LocatorAnswerText turns into no answer are ignored, and the exchange
            // keeps waiting.
            std::optional<std::string> answer = LocatorAnswerText(Data, Size);
            if (!answer)
                return;
            TThread::Queue([this, alive, exchange, answer = std::move(*answer)] {
                if (!*alive || exchange != exchanges_ || !onAnswer_)
                    return;
                // onAnswer_ is cleared before it is called, so only the first answer is delivered
                // and the callback may start the next exchange.
                std::exchange(onAnswer_, nullptr)(answer);
            });
        }));
    StartDeviceCommand(
        [this, alive, exchange]() -> THidDevice* {
            // Hands out the device only while the connection lives, is not unplugged and this
            // exchange is still current; otherwise nullptr.
            return !*alive || gone_ || exchange != exchanges_ ? nullptr : hid_;
        },
        std::move(command));
}

// Bumping the counter makes any answer already on its way to the queue match no exchange.
void LocatorConnection::abandon() {
    ++exchanges_;
    onAnswer_ = nullptr;
}

void LocatorConnection::watch(THidDataEvent handler) {
    if (!gone_)
        hid_->SetOnData(std::move(handler));
}

void LocatorConnection::unplugged() {
    // Later unplug notices are ignored, so onGone is queued at most once.
    if (gone_)
        return;
    gone_ = true;
    onAnswer_ = nullptr;
    TThread::Queue([this, alive = alive_] {
        if (!*alive || !onGone)
            return;
        // A copy: the callback may end the connection, and with it onGone.
        const auto callback = onGone;
        callback();
    });
}

LocatorDevices::LocatorDevices() {
    controller_ = std::make_unique<THidDeviceController>(
        THidDeviceCreateError(this, &LocatorDevices::HidControlDeviceCreateError),
        TNotifyEvent(this, &LocatorDevices::HidControlDeviceChange));
    controller_->OnEnumerate = THidEnumerateEvent(this, &LocatorDevices::HidControlEnumerate);
    controller_->SetOnDeviceUnplug(THidPlugEvent(this, &LocatorDevices::HidControlDeviceUnplug));
    platform::PumpMessages(); // the controller's first list
}

// A command's worker waits in Synchronize until the UI thread runs its procedure; let each one
// finish before the devices it may send to go.
LocatorDevices::~LocatorDevices() {
    // Waits at most two seconds, pumping messages so each worker's Synchronize can run; after that
    // the controller goes regardless.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (CommandsInFlight() > 0 && std::chrono::steady_clock::now() < deadline) {
        platform::PumpMessages();
        platform::WaitForPostedWork(10);
    }
    controller_.reset();
}

bool LocatorDevices::HidControlEnumerate(THidDevice* HidDev, int Idx) {
    ListedDevice device;
    device.index = Idx;
    // Without PnP info, path and port stay empty.
    if (const THidPnPInfo* info = HidDev->PnPInfo()) {
        device.path = utf8(info->DevicePath());
        device.port = utf8(info->LocationInfo());
    }
    device.name = utf8(HidDev->ProductName());
    device.manufacturer = utf8(HidDev->VendorName());
    device.serial = utf8(HidDev->SerialNumber());
    device.vendorId = HidDev->Attributes().VendorID;
    device.productId = HidDev->Attributes().ProductID;
    device.release = HidDev->Attributes().VersionNumber;
    device.locator = device.vendorId == kLocatorVendorId && device.productId == kLocatorProductId;
    device.openable = HidDev->HasReadWriteAccess();
    listing_.push_back(std::move(device));
    return true;
}

std::vector<ListedDevice> LocatorDevices::list() {
    listing_.clear();
    // listing_ is filled by HidControlEnumerate during Enumerate and then moved out, so each call
    // returns only the devices of that enumeration.
    controller_->Enumerate();
    return std::move(listing_);
}

std::unique_ptr<LocatorConnection> LocatorDevices::open(const ListedDevice& device) {
    // The list may have changed since `device` was listed: find it again by its path.
    const std::vector<THidDevice*>& listed = controller_->Devices();
    int index = -1;
    // If several plugged-in devices share the path, the last one is taken.
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (listed[i]->IsPluggedIn() && listed[i]->PnPInfo() &&
            utf8(listed[i]->PnPInfo()->DevicePath()) == device.path)
            index = static_cast<int>(i);
    THidDevice* hid = nullptr;
    if (index < 0 || !controller_->CheckOutByIndex(hid, index))
        throw OpenFailure(OpenFailure::Reason::Gone, device.path + " is no longer attached.");
    // Each failure after the checkout checks the device back in before throwing.
    if (!hid->HasReadWriteAccess()) {
        controller_->CheckIn(hid);
        throw OpenFailure(OpenFailure::Reason::PermissionDenied, PermissionDeniedText(device.path));
    }
    platform::DeviceLock::Outcome outcome;
    auto lock = platform::DeviceLock::tryAcquire(device.path, outcome);
    // Only Busy refuses the open; any other outcome goes on with whatever lock tryAcquire
    // returned.
    if (outcome == platform::DeviceLock::Outcome::Busy) {
        controller_->CheckIn(hid);
        throw OpenFailure(OpenFailure::Reason::Busy, DeviceBusyText(device.path));
    }
    std::unique_ptr<LocatorConnection> connection(
        new LocatorConnection(*this, hid, device, std::move(lock)));
    // Recorded so HidControlDeviceUnplug can find this connection; close() removes it.
    open_[hid] = connection.get();
    return connection;
}

void LocatorDevices::close(LocatorConnection& connection) {
    open_.erase(connection.hid_);
    controller_->CheckIn(connection.hid_);
}

// Unplugs of devices with no open connection are ignored.
void LocatorDevices::HidControlDeviceUnplug(THidDevice* HidDev) {
    // Checked in (and so deleted) when its connection ends.
    if (const auto found = open_.find(HidDev); found != open_.end())
        found->second->unplugged();
}

void LocatorDevices::HidControlDeviceChange(void*) {
    if (onDevicesChanged)
        onDevicesChanged();
}

void LocatorDevices::HidControlDeviceCreateError(THidDeviceController*, THidPnPInfo*, bool& Handled,
                                                 bool&) {
    // Marks every device-creation error handled; the last flag is left unchanged.
    Handled = true;
}
