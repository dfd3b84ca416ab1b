#include "station/StationEngine.h"

#include "locator/LocatorAnswer.h"
#include "locator/LocatorCommands.h"
#include "locator/LocatorFields.h"
#include "station/LedgerThread.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += hexWord(digest[i]).substr(2);
    return hex;
}

bool profileIsComplete(const TLocatorProfile& profile) {
    return std::all_of(profile.Fields.begin(), profile.Fields.end(),
                       [](const auto& value) { return value.has_value(); });
}

// How the operator's lines name a device: its slot first, then its serial (or its path).
std::string slotName(const ListedDevice& device) {
    return "[" + device.port + "] " + (device.serial.empty() ? device.path : device.serial);
}

// Ports in the order a bench numbers them: "1-1.2" before "1-1.10".
bool portBefore(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA])))
                ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB])))
                ++endB;
            const auto numberA = std::stoull(a.substr(i, std::min<std::size_t>(endA - i, 18)));
            const auto numberB = std::stoull(b.substr(j, std::min<std::size_t>(endB - j, 18)));
            if (numberA != numberB)
                return numberA < numberB;
            i = endA, j = endB;
        } else if (a[i] != b[j]) {
            return a[i] < b[j];
        } else {
            ++i, ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

} // namespace

// One slot's exchanges with its locator: the provisioning itself, or the read-back of a
// reservation an earlier run left open.
struct StationEngine::Attempt {
    std::string path;
    StationRow row;
    std::optional<int> reserved; // the ledger's ID for it
    bool writeSent = false;
    bool settling = false;                   // the device is done with; the ledger is told
    std::chrono::microseconds ledgerTime{0}; // spent on its reservation so far
    std::optional<LedgerIdRecord> leftOpen;  // set for a read-back
    std::unique_ptr<LocatorConnection> connection;
    TLocatorConfig config;
    std::optional<Clock::time_point> deadline; // of the exchange under way
};

SlotState slotStateOf(const std::string& result) {
    if (result == "ok")
        return SlotState::Ok;
    if (result == "mismatch")
        return SlotState::Mismatch;
    if (result == "refused")
        return SlotState::Refused;
    return SlotState::Error;
}

void parseLocationIdRange(const std::string& text, StationOptions& options) {
    int first = 0, last = 0;
    char dash = 0, rest = 0;
    const int fields = std::sscanf(text.c_str(), "%d%c%d%c", &first, &dash, &last, &rest);
    const bool single = fields == 1;
    const bool range = fields == 3 && dash == '-';
    if (!single && !range)
        throw std::invalid_argument("--location-id " + text + ": expected FIRST or FIRST-LAST.");
    if (single)
        last = 4095;
    if (first < 1 || last > 4095 || first > last)
        throw std::invalid_argument("--location-id " + text +
                                    ": Location IDs run from 1 to 4095, first to last.");
    options.firstLocationId = first;
    options.lastLocationId = last;
}

StationEngine::StationEngine(StationOptions options, LocatorDevices& devices,
                             StationObserver& observer)
    : options_(std::move(options)), devices_(devices), observer_(observer),
      profileSha256_(sha256Hex(options_.profileText)),
      nextLocationId_(options_.firstLocationId.value_or(0)) {
    try {
        log_ = std::make_unique<StationLog>(options_.logPath);
    } catch (const std::runtime_error& error) {
        throw StationError(std::string(error.what()) + "; nothing was written to any device.");
    }
    if (!options_.ledger.empty())
        ledger_ = std::make_unique<LedgerThread>(options_.ledger, options_.station,
                                                 [this](const std::string& line) { say(line); });
    options_.parallel = std::max(options_.parallel, 1);
}

StationEngine::~StationEngine() = default;

void StationEngine::start() {
    if (log_->repairedBytes() > 0)
        say("The log's last row was cut short (" + std::to_string(log_->repairedBytes()) +
            " bytes); removed it.");
    say("Waiting for locators; plug one in (Ctrl-C to stop).");
    started_ = true;
    if (ledger_)
        ledgerTick();
    look();
    afterEvent();
}

void StationEngine::devicesChanged() {
    if (!started_ || finished_)
        return;
    look();
    afterEvent();
}

void StationEngine::afterEvent() {
    startQueued();
    checkFinished();
    observer_.wakeAt(nextDeadline());
}

std::optional<Clock::time_point> StationEngine::nextDeadline() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&next](Clock::time_point at) {
        if (!next || at < *next)
            next = at;
    };
    for (const auto& [path, attempt] : attempts_)
        if (attempt->deadline)
            consider(*attempt->deadline);
    if (ledger_ && ledgerLink_ == LedgerLink::Away && !ledgerTickPending_ && !finished_)
        consider(ledgerStatus_.retryAt);
    return next;
}

void StationEngine::timersDue() {
    if (finished_)
        return;
    const auto now = Clock::now();
    std::vector<std::string> late;
    for (const auto& [path, attempt] : attempts_)
        if (attempt->deadline && *attempt->deadline <= now)
            late.push_back(path);
    for (const std::string& path : late)
        if (const auto found = attempts_.find(path); found != attempts_.end())
            fail(*found->second, noAnswerText(path, options_.answerTimeout));
    if (ledger_ && ledgerLink_ == LedgerLink::Away && ledgerStatus_.retryAt <= now)
        ledgerTick();
    afterEvent();
}

void StationEngine::stop() {
    stopping_ = true;
    afterEvent();
}

// The list as it is now: unplugged devices are forgotten, new locators queued, and as many
// queued ones started as the slots allow.
void StationEngine::look() {
    std::vector<ListedDevice> devices = devices_.list();
    forgetUnplugged(devices);
    // Locators that came at once are taken in the order of their ports.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const auto& a, const auto& b) { return portBefore(a.port, b.port); });
    for (const ListedDevice& device : devices) {
        if (!device.locator || tracked_.contains(device.path))
            continue;
        Tracked& tracked = tracked_[device.path];
        tracked.device = device;
        tracked.firstSeen = Clock::now();
        tracked.order = ++seen_;
        slot(tracked, SlotState::Writing);
    }
}

void StationEngine::forgetUnplugged(const std::vector<ListedDevice>& devices) {
    std::set<std::string> attached;
    for (const ListedDevice& device : devices)
        attached.insert(device.path);
    std::erase_if(portsWritten_, [&](const std::string& path) { return !attached.contains(path); });
    for (auto it = tracked_.begin(); it != tracked_.end();) {
        if (attached.contains(it->first)) {
            ++it;
            continue;
        }
        // An attempt under way hears of the unplug from its connection; its slot empties
        // once it has finished.
        if (it->second.phase == Tracked::Phase::Working) {
            it->second.unplugged = true;
            ++it;
            continue;
        }
        slot(it->second, SlotState::Empty);
        it = tracked_.erase(it);
    }
}

bool StationEngine::isNew(const Tracked& tracked) {
    const ListedDevice& device = tracked.device;
    const bool written = device.serial.empty() ? portsWritten_.contains(device.path)
                                               : log_->writtenSerials().contains(device.serial);
    if (!written)
        return true;
    say(slotName(device) + " is already written; unplug it and plug in the next one.");
    SlotStatus status{
        device.port, SlotState::Refused, device.serial, 0, "already written in this station's log",
        true};
    observer_.slotChanged(status);
    return false;
}

bool StationEngine::mayStartAnother() const {
    // Until the first answer of the ledger it is not known whether a locator can be written.
    if (stopping_ || finished_ || rangeUsedUp_ || (ledger_ && ledgerLink_ == LedgerLink::Unknown))
        return false;
    int provisioning = 0;
    for (const auto& [path, attempt] : attempts_)
        provisioning += !attempt->leftOpen;
    // Read-backs of reservations left open go first: their locators may be among the new ones.
    if (provisioning != static_cast<int>(attempts_.size()))
        return false;
    if (provisioning >= options_.parallel)
        return false;
    if (options_.count && outcome_.written + provisioning >= *options_.count)
        return false;
    return ledger_ || !options_.firstLocationId || nextLocationId();
}

// In the order the devices came; a slot finishing meanwhile may end others' entries, so each is
// looked up again.
void StationEngine::startQueued() {
    std::vector<std::pair<unsigned long, std::string>> queued;
    for (const auto& [path, tracked] : tracked_)
        if (tracked.phase == Tracked::Phase::Queued)
            queued.emplace_back(tracked.order, path);
    std::sort(queued.begin(), queued.end());
    for (const auto& [order, path] : queued) {
        const auto found = tracked_.find(path);
        if (found == tracked_.end() || found->second.phase != Tracked::Phase::Queued)
            continue;
        if (!mayStartAnother())
            return;
        begin(found->second);
    }
}

// The next Location ID neither the log nor a slot under way has, without taking it.
std::optional<int> StationEngine::nextLocationId() const {
    for (int id = nextLocationId_; id <= options_.lastLocationId; ++id) {
        const bool used =
            options_.reuse ? givenThisRun_.contains(id) : log_->usedLocationIds().contains(id);
        if (!used && !idsHeld_.contains(id))
            return id;
    }
    return std::nullopt;
}

StationRow StationEngine::newRow(const Tracked& tracked) const {
    StationRow row;
    row.station = options_.station;
    row.devicePath = tracked.device.path;
    row.port = tracked.device.port;
    row.serial = tracked.device.serial;
    row.product = tracked.device.name;
    row.release = hexWord(tracked.device.release);
    row.profileName = options_.profileName;
    row.profileSha256 = profileSha256_;
    return row;
}

const StationEngine::Attempt* StationEngine::writingSerial(const std::string& serial) const {
    for (const auto& [path, attempt] : attempts_)
        if (!serial.empty() && attempt->row.serial == serial && !attempt->leftOpen)
            return attempt.get();
    return nullptr;
}

// Whether a device is new is decided when its turn comes: a slot that finished meanwhile may
// have written its serial.
void StationEngine::begin(Tracked& tracked) {
    if (!isNew(tracked)) {
        tracked.phase = Tracked::Phase::Over;
        return;
    }
    StationRow row = newRow(tracked);
    if (const Attempt* other = writingSerial(tracked.device.serial)) {
        // Two locators with one serial: the second is refused, never written.
        tracked.phase = Tracked::Phase::Over;
        refuse(tracked, row,
               "serial " + tracked.device.serial + " is being written in slot " + other->row.port +
                   " right now",
               "Unplug it; plugging it in again retries it.", true);
        return;
    }
    if (ledger_ && ledgerLink_ != LedgerLink::Connected) {
        unreachable(tracked, row, ledgerStatus_.why);
        return;
    }
    tracked.phase = Tracked::Phase::Working;
    auto& attempt = attempts_[tracked.device.path];
    attempt = std::make_unique<Attempt>();
    attempt->path = tracked.device.path;
    attempt->row = std::move(row);
    if (ledger_)
        reserve(tracked.device);
    else
        open(*attempt, tracked);
}

// The slot's device is opened, then read (where the profile leaves fields out) and written.
void StationEngine::open(Attempt& attempt, Tracked& tracked) {
    if (!ledger_ && options_.firstLocationId) {
        // Taken now, so that no other slot is given it while this one works.
        attempt.row.locationId = *nextLocationId();
        nextLocationId_ = attempt.row.locationId + 1;
        idsHeld_.insert(attempt.row.locationId);
    }
    try {
        attempt.connection = devices_.open(tracked.device);
    } catch (const OpenFailure& failure) {
        fail(attempt, failure.what());
        return;
    }
    attempt.connection->onGone = [this, path = tracked.device.path] {
        if (const auto found = attempts_.find(path); found != attempts_.end())
            fail(*found->second, unpluggedDuringCommandText(path));
        afterEvent();
    };
    if (profileIsComplete(options_.profile))
        write(attempt, options_.profile.AppliedTo(TLocatorConfig{}));
    else
        readConfiguration(attempt);
}

void StationEngine::exchange(Attempt& attempt, TDeviceCommand command, OnAnswer onAnswer) {
    attempt.deadline = Clock::now() + options_.answerTimeout;
    attempt.connection->exchange(
        std::move(command), [this, path = attempt.path, onAnswer](const std::string& Str) {
            if (const auto found = attempts_.find(path); found != attempts_.end()) {
                found->second->deadline.reset();
                (this->*onAnswer)(*found->second, Str);
            }
            afterEvent();
        });
}

void StationEngine::readConfiguration(Attempt& attempt) {
    exchange(attempt, ReadConfigurationCommand(nullptr), &StationEngine::configurationRead);
}

void StationEngine::configurationRead(Attempt& attempt, const std::string& Str) {
    write(attempt, options_.profile.AppliedTo(decodedAnswer(Str)));
}

void StationEngine::write(Attempt& attempt, TLocatorConfig config) {
    StationRow& row = attempt.row;
    if (attempt.reserved)
        row.locationId = *attempt.reserved;
    else if (!options_.firstLocationId)
        row.locationId = config.LocationID;
    config.LocationID = static_cast<std::uint16_t>(row.locationId);
    givenThisRun_.insert(row.locationId);
    attempt.writeSent = true;
    attempt.config = config;
    exchange(attempt, WriteConfigurationCommand(config, nullptr), &StationEngine::written);
}

void StationEngine::written(Attempt& attempt, const std::string& Str) {
    const std::vector<int> differing = DifferingFields(Str, SelectionFromConfig(attempt.config));
    attempt.row.result = differing.empty() ? "ok" : "mismatch";
    attempt.row.error = mismatchText(differing, attempt.config, decodedAnswer(Str), "wrote");
    finish(attempt);
}

void StationEngine::fail(Attempt& attempt, const std::string& error) {
    if (attempt.settling)
        return;
    if (attempt.leftOpen) {
        readBackDone(attempt, std::nullopt);
        return;
    }
    attempt.row.result = "error";
    attempt.row.error = error;
    finish(attempt);
}

// Ends the slot's attempt: the device is given back, the ledger settled, and then the row
// logged and the operator told.
void StationEngine::finish(Attempt& attempt) {
    attempt.connection.reset();
    attempt.deadline.reset();
    attempt.settling = true;
    StationRow& row = attempt.row;
    if (!attempt.reserved && options_.firstLocationId) {
        idsHeld_.erase(row.locationId);
        if (!attempt.writeSent) {
            // Never sent: the ID goes back to those still to give.
            nextLocationId_ = std::min(nextLocationId_, row.locationId);
            row.locationId = 0;
        }
    }
    stamp(tracked_[attempt.path], row);
    if (!attempt.reserved) {
        conclude(attempt.path);
        return;
    }
    const IdState state = row.result == "ok"         ? IdState::Done
                          : row.result == "mismatch" ? IdState::Mismatch
                                                     : IdState::Failed;
    ledger_->settle(*attempt.reserved, state, attemptOf(row),
                    [this, path = attempt.path](const LedgerThread::Status& status) {
                        noteLedgerStatus(status);
                        if (const auto found = attempts_.find(path); found != attempts_.end()) {
                            found->second->ledgerTime += status.took;
                            conclude(path);
                        }
                        afterEvent();
                    });
}

// The attempt's row goes to the log and the operator is told; the slot is over until its
// locator is unplugged (a replug offers it again).
void StationEngine::conclude(const std::string& path) {
    const std::unique_ptr<Attempt> done = std::move(attempts_.at(path));
    attempts_.erase(path);
    Tracked& tracked = tracked_[path];
    tracked.phase = Tracked::Phase::Over;
    if (!log(done->row, done->ledgerTime))
        return;
    report(tracked, done->row);
    if (tracked.unplugged) {
        slot(tracked, SlotState::Empty);
        tracked_.erase(path);
    }
}

void StationEngine::stamp(const Tracked& tracked, StationRow& row) const {
    row.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tracked.firstSeen)
            .count();
    row.timeUtc = utcTimestamp(std::chrono::system_clock::now(), false);
}

LedgerAttempt StationEngine::attemptOf(const StationRow& row) {
    return {{row.devicePath, row.serial, row.profileSha256, row.port},
            row.locationId,
            row.result,
            row.error,
            row.durationMs};
}

// Whether the row is on disk; a log that cannot be written stops the run before any further
// device is written.
bool StationEngine::log(const StationRow& row, std::chrono::microseconds ledgerTime) {
    try {
        log_->append(row);
    } catch (const std::runtime_error& error) {
        end(std::string(error.what()) + "; run stopped.");
        return false;
    }
    observer_.rowLogged(row, ledgerTime);
    return true;
}

void StationEngine::report(const Tracked& tracked, const StationRow& row) {
    const std::string who = slotName(tracked.device);
    slot(tracked, slotStateOf(row.result), &row);
    if (row.result == "error") {
        ++outcome_.errors;
        say(who + ": error: " + row.error + " Unplug it; plugging it in again retries it.");
        return;
    }
    ++outcome_.written;
    if (tracked.device.serial.empty())
        portsWritten_.insert(tracked.device.path);
    say(who + ": " + row.result +
        (row.locationId ? ", Location ID " + std::to_string(row.locationId) : "") + " (" +
        std::to_string(row.durationMs) + " ms)" +
        (row.result == "ok" ? "." : ": " + row.error + ".") + " Unplug it.");
}

void StationEngine::slot(const Tracked& tracked, SlotState state, const StationRow* row) {
    SlotStatus status;
    status.port = tracked.device.port;
    status.state = state;
    status.serial = tracked.device.serial;
    if (row) {
        status.locationId = row->locationId;
        status.detail = row->error;
    }
    status.over = state != SlotState::Empty && state != SlotState::Writing &&
                  tracked.phase != Tracked::Phase::WaitingForLedger;
    observer_.slotChanged(status);
}

// Asks the ledger for the device's ID; the slot goes on when it answers.
void StationEngine::reserve(const ListedDevice& device) {
    ledger_->reserve({device.path, device.serial, profileSha256_, device.port},
                     options_.firstLocationId.value_or(1), options_.lastLocationId,
                     [this, path = device.path](const LedgerThread::Status& status,
                                                LedgerThread::Reserved reserved) {
                         noteLedgerStatus(status);
                         if (const auto found = attempts_.find(path); found != attempts_.end()) {
                             found->second->ledgerTime += status.took;
                             reservationMade(*found->second, reserved);
                         }
                         afterEvent();
                     });
}

// The ledger's answer for a slot: its ID, or a refusal (rows and messages say which), or none
// while the server is away or the range is used up.
void StationEngine::reservationMade(Attempt& attempt, const LedgerThread::Reserved& reserved) {
    Tracked& tracked = tracked_[attempt.path];
    StationRow row = attempt.row;
    const std::chrono::microseconds took = attempt.ledgerTime;
    if (reserved.reservation && reserved.reservation->outcome == Reservation::Outcome::Reserved) {
        attempt.reserved = reserved.reservation->locationId;
        open(attempt, tracked);
        return;
    }
    attempts_.erase(attempt.path);
    tracked.phase = tracked.unplugged ? Tracked::Phase::Over : Tracked::Phase::Queued;
    if (!reserved.reservation) {
        unreachable(tracked, row, reserved.whyUnavailable, took);
        return;
    }
    const Reservation& reservation = *reserved.reservation;
    const std::string holder = "station " + reservation.holderStation;
    const std::string id = " (Location ID " + std::to_string(reservation.locationId) + ")";
    switch (reservation.outcome) {
    case Reservation::Outcome::Reserved: // taken above
        break;
    case Reservation::Outcome::RangeUsedUp:
        rangeUsedUp_ = true;
        break;
    case Reservation::Outcome::Provisioned:
        tracked.phase = Tracked::Phase::Over;
        refuse(tracked, row,
               "already provisioned at " + holder + " at " + reservation.holderTime + id,
               "Unplug it and plug in the next one.", true, took);
        break;
    case Reservation::Outcome::InProgress:
        tracked.phase = Tracked::Phase::Over;
        refuse(tracked, row, "being written at " + holder + " since " + reservation.holderTime + id,
               "Unplug it; plugging it in again retries it.", true, took);
        break;
    }
    if (tracked.unplugged) {
        slot(tracked, SlotState::Empty);
        tracked_.erase(row.devicePath);
    }
}

// Refused while the ledger is away: the locator waits for it and is written once it is back.
void StationEngine::unreachable(Tracked& tracked, StationRow& row, const std::string& why,
                                std::chrono::microseconds took) {
    tracked.phase = Tracked::Phase::WaitingForLedger;
    refuse(tracked, row, "the ledger cannot be reached (" + why + "); nothing was written",
           "the ledger cannot be reached; nothing was written. It is written once the "
           "ledger is back.",
           false, took);
}

// A refusal in the log and the ledger. What is said is the error with the advice after it,
// or the advice alone (when the error repeats what the station has said already).
void StationEngine::refuse(Tracked& tracked, StationRow& row, const std::string& why,
                           const std::string& advice, bool sayWhy,
                           std::chrono::microseconds ledgerTime) {
    row.result = "refused";
    row.error = why;
    stamp(tracked, row);
    if (ledger_)
        ledger_->record(attemptOf(row));
    if (!log(row, ledgerTime))
        return;
    slot(tracked, SlotState::Refused, &row);
    say(slotName(tracked.device) + ": refused: " + (sayWhy ? why + ". " + advice : advice));
}

// Connects when the back-off allows; once connected, the reservations an earlier run left open
// are read back, and locators that waited for the ledger are taken again.
void StationEngine::ledgerTick() {
    if (ledgerTickPending_)
        return;
    ledgerTickPending_ = true;
    ledger_->connect(
        [this](const LedgerThread::Status& status, LedgerThread::Connection connection) {
            ledgerTickPending_ = false;
            if (finished_)
                return;
            if (connection.refusal) {
                end("The ledger refuses this station: " + *connection.refusal + ".");
                return;
            }
            noteLedgerStatus(status);
            if (status.connected) {
                for (const LedgerIdRecord& open : connection.leftOpen)
                    readBack(open);
                for (auto& [path, tracked] : tracked_)
                    if (tracked.phase == Tracked::Phase::WaitingForLedger)
                        tracked.phase = Tracked::Phase::Queued;
            }
            afterEvent();
        });
}

void StationEngine::noteLedgerStatus(const LedgerThread::Status& after) {
    ledgerLink_ = after.connected ? LedgerLink::Connected : LedgerLink::Away;
    LedgerStatus status;
    status.state =
        after.connected ? LedgerStatus::State::Connected : LedgerStatus::State::Unreachable;
    if (!after.connected) {
        status.why = after.whyAway;
        status.retryAt = after.retryAt;
    }
    if (status.state == ledgerStatus_.state && status.retryAt == ledgerStatus_.retryAt)
        return;
    ledgerStatus_ = status;
    observer_.ledgerChanged(status);
}

// Reads back the locator of a reservation left open, when it is plugged in; its own slot's
// attempt settles a reservation still being written.
void StationEngine::readBack(const LedgerIdRecord& open) {
    for (const auto& [path, attempt] : attempts_)
        if (attempt->reserved == open.locationId)
            return;
    const auto same = [&open](const ListedDevice& device) {
        return device.locator && (open.serial.empty() ? device.path == open.devicePath
                                                      : device.serial == open.serial);
    };
    const std::vector<ListedDevice> devices = devices_.list();
    const auto device = std::find_if(devices.begin(), devices.end(), same);
    if (device == devices.end() || attempts_.contains(device->path)) {
        ledger_->settleLeftOpen(open, std::nullopt);
        return;
    }
    auto& attempt = attempts_[device->path];
    attempt = std::make_unique<Attempt>();
    attempt->path = device->path;
    attempt->leftOpen = open;
    try {
        attempt->connection = devices_.open(*device);
    } catch (const OpenFailure&) {
        readBackDone(*attempt, std::nullopt);
        return;
    }
    attempt->connection->onGone = [this, path = device->path] {
        if (const auto found = attempts_.find(path); found != attempts_.end())
            fail(*found->second, "");
        afterEvent();
    };
    exchange(*attempt, ReadConfigurationCommand(nullptr), &StationEngine::readBackAnswered);
}

void StationEngine::readBackAnswered(Attempt& attempt, const std::string& Str) {
    readBackDone(attempt, decodedAnswer(Str).LocationID);
}

void StationEngine::readBackDone(Attempt& attempt, std::optional<int> held) {
    const LedgerIdRecord open = *attempt.leftOpen;
    attempts_.erase(attempt.path);
    ledger_->settleLeftOpen(open, held);
}

void StationEngine::checkFinished() {
    if (finished_ || !attempts_.empty())
        return;
    if (options_.count && outcome_.written >= *options_.count) {
        say("Done: " + std::to_string(outcome_.written) + " locators written.");
        end("");
    } else if (ledger_ ? rangeUsedUp_ : options_.firstLocationId && !nextLocationId()) {
        say("Done: the Location IDs up to " + std::to_string(options_.lastLocationId) +
            " are used up" + (ledger_ ? " in the ledger." : "."));
        end("");
    } else if (stopping_) {
        end("");
    }
}

void StationEngine::end(const std::string& failure) {
    if (finished_)
        return;
    finished_ = true;
    outcome_.failure = failure;
    // Slots still writing are abandoned: their devices are given back, nothing more is logged.
    attempts_.clear();
    observer_.finished(outcome_);
}
