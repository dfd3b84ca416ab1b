#pragma once
// Station mode: every locator plugged in is provisioned in a slot of its own, the slot named by
// the port it sits in. Each slot goes through its steps independently of the others: the ledger's
// reservation, open, read (when the profile leaves fields out), write with the next Location ID,
// the check of the answer, the ledger's settlement, and one row in the log. One slow, silent or
// unplugged locator holds up nothing but its own slot.
//
// A locator already written in the log (or, with a ledger, anywhere) is never written again.
// Identity is the serial number where the device has one; without one, the device's port until
// it is unplugged.
//
// The engine has no loop of its own and no terminal: the front end runs the UI thread's event
// loop, tells the engine when the device list changed and when nextDeadline() has come, and
// hears from it through a StationObserver. Everything runs on that one thread.

#include "ledger/Ledger.h"
#include "locator/LocatorProfile.h"
#include "station/LedgerThread.h"
#include "station/LocatorDevices.h"
#include "station/StationLog.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

struct StationOptions {
    std::string profileName; // the profile file's name, for the log
    // The profile's bytes as read once: what is written and what is hashed are the same.
    std::string profileText;
    TLocatorProfile profile;
    std::string logPath;
    std::string station;
    std::optional<int> firstLocationId; // FIRST[-LAST]; none: the profile's own ID
    int lastLocationId = 4095;
    std::optional<int> count; // stop after this many locators written
    bool reuse = false;       // Location IDs in the log may be given again
    std::string ledger;       // a libpq connection string; empty: none
    int parallel = 16;        // slots worked at once
    std::chrono::milliseconds answerTimeout{3000};
};

// Parses "FIRST" or "FIRST-LAST" into options; raises std::invalid_argument (with the message
// for the user) when it is not a range in 1-4095.
void parseLocationIdRange(const std::string& text, StationOptions& options);

// The run cannot go on (or start): an unusable log, a ledger that refuses this station.
class StationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SlotState { Empty, Writing, Ok, Mismatch, Error, Refused };
// The state a row's result leaves its slot in: "ok", "mismatch", "refused", anything else Error.
SlotState slotStateOf(const std::string& result);

// A slot as the operator sees it.
struct SlotStatus {
    std::string port;
    SlotState state = SlotState::Empty;
    std::string serial;
    int locationId = 0; // given or refused with
    std::string detail; // the differing fields, the error, or the reason for a refusal
    // The attempt is over and the locator is to be unplugged; not while it waits for the ledger.
    bool over = false;
};

struct LedgerStatus {
    enum class State { NotUsed, Connected, Unreachable };
    State state = State::NotUsed;
    std::string why; // while unreachable
    std::chrono::steady_clock::time_point retryAt{};
};

struct StationOutcome {
    int written = 0; // ok or mismatch
    int errors = 0;
    std::string failure; // why the run stopped early; empty when it ended as asked
};

class StationObserver {
public:
    virtual ~StationObserver() = default;
    // A line for the operator: what happened, and what to do next.
    virtual void said(const std::string& line) = 0;
    virtual void slotChanged(const SlotStatus&) {}
    // A row is on disk; ledgerTime is what the ledger took for its device.
    virtual void rowLogged(const StationRow&, std::chrono::microseconds /*ledgerTime*/) {}
    virtual void ledgerChanged(const LedgerStatus&) {}
    virtual void finished(const StationOutcome&) {}
    // After every event: when the engine's timersDue() is next to be called (none: nothing
    // waits for time). A front end with a timer of its own sets it to this.
    virtual void wakeAt(std::optional<std::chrono::steady_clock::time_point>) {}
};

class StationEngine {
public:
    using Clock = std::chrono::steady_clock;

    // Opens the log; raises StationError when it cannot be used (nothing is written then).
    StationEngine(StationOptions options, LocatorDevices& devices, StationObserver& observer);
    ~StationEngine();
    StationEngine(const StationEngine&) = delete;
    StationEngine& operator=(const StationEngine&) = delete;

    // Says that the station waits, and takes the locators attached now.
    void start();
    // To be called whenever the device list has changed.
    void devicesChanged();
    // When timersDue() is to be called next; none while nothing waits for time.
    std::optional<Clock::time_point> nextDeadline() const;
    void timersDue();
    // Starts no further slot; those under way finish, then the run does.
    void stop();

    bool finished() const { return finished_; }
    const StationOutcome& outcome() const { return outcome_; }

private:
    struct Attempt;
    using OnAnswer = void (StationEngine::*)(Attempt&, const std::string&);
    // A device of the list, from when the station first saw it until it is unplugged.
    struct Tracked {
        ListedDevice device;
        Clock::time_point firstSeen;
        enum class Phase { Queued, Working, Over, WaitingForLedger } phase = Phase::Queued;
        bool unplugged = false;  // while its attempt finishes
        unsigned long order = 0; // when first seen: slots start in the order devices came
    };

    // After every event: queued locators start where slots are free; the run may be over.
    void afterEvent();
    void look();
    void forgetUnplugged(const std::vector<ListedDevice>& devices);
    bool isNew(const Tracked& tracked);
    void startQueued();
    bool mayStartAnother() const;
    std::optional<int> nextLocationId() const;

    void begin(Tracked& tracked);
    void open(Attempt& attempt, Tracked& tracked);
    const Attempt* writingSerial(const std::string& serial) const;
    void exchange(Attempt& attempt, TDeviceCommand command, OnAnswer onAnswer);
    void readConfiguration(Attempt& attempt);
    void configurationRead(Attempt& attempt, const std::string& Str);
    void write(Attempt& attempt, TLocatorConfig config);
    void written(Attempt& attempt, const std::string& Str);
    void fail(Attempt& attempt, const std::string& error);
    void finish(Attempt& attempt);
    void conclude(const std::string& path);
    void report(const Tracked& tracked, const StationRow& row);

    void reserve(const ListedDevice& device);
    void reservationMade(Attempt& attempt, const LedgerThread::Reserved& reserved);
    void unreachable(Tracked& tracked, StationRow& row, const std::string& why,
                     std::chrono::microseconds ledgerTime = {});
    void refuse(Tracked& tracked, StationRow& row, const std::string& why,
                const std::string& advice, bool sayWhy = false,
                std::chrono::microseconds ledgerTime = {});
    void ledgerTick();
    void noteLedgerStatus(const LedgerThread::Status& after);
    void readBack(const LedgerIdRecord& open);
    void readBackAnswered(Attempt& attempt, const std::string& Str);
    void readBackDone(Attempt& attempt, std::optional<int> held);

    StationRow newRow(const Tracked& tracked) const;
    void stamp(const Tracked& tracked, StationRow& row) const;
    static LedgerAttempt attemptOf(const StationRow& row);
    bool log(const StationRow& row, std::chrono::microseconds ledgerTime);
    void slot(const Tracked& tracked, SlotState state, const StationRow* row = nullptr);
    void say(const std::string& line) { observer_.said(line); }
    void checkFinished();
    void end(const std::string& failure);

    StationOptions options_;
    LocatorDevices& devices_;
    StationObserver& observer_;
    std::string profileSha256_;
    std::unique_ptr<StationLog> log_;
    std::unique_ptr<LedgerThread> ledger_;
    // What the ledger's last answer said; Unknown until its first.
    enum class LedgerLink { Unknown, Connected, Away } ledgerLink_ = LedgerLink::Unknown;
    LedgerStatus ledgerStatus_;
    bool ledgerTickPending_ = false;
    bool rangeUsedUp_ = false;
    int nextLocationId_;
    std::set<int> idsHeld_;                  // taken by slots under way
    std::set<int> givenThisRun_;             // sent to a locator
    std::set<std::string> portsWritten_;     // written devices without a serial, while attached
    std::map<std::string, Tracked> tracked_; // by path
    unsigned long seen_ = 0;
    std::map<std::string, std::unique_ptr<Attempt>> attempts_; // by path, while working
    bool started_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    StationOutcome outcome_;
};
