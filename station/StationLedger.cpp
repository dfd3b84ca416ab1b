/*
 * Holds one station's connection to the ledger, with back-off and delayed delivery. ready() is the
 * gate: once the retry time has passed, connect() claims the station, sends held settlements in
 * order, and fetches the station's reservations still open. Any LedgerUnavailable goes through
 * lost(), which sets the next retry and doubles the back-off. reserve() rethrows after lost(),
 * while settle() and record() go through deliver(), which holds work instead of throwing. timed()
 * adds each server call's duration to busy_, which takeBusyTime() drains.
 */
#include "station/StationLedger.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kFirstBackoff{500};
constexpr std::chrono::milliseconds kLongestBackoff{10000};

std::string seconds(std::chrono::milliseconds wait) {
    char text[16];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(wait.count()) / 1000.0);
    return text;
}

} // namespace

StationLedger::StationLedger(const std::string& connection, std::string station, Say say)
    : ledger_(connection), station_(std::move(station)), say_(std::move(say)) {}

template <class Call> auto StationLedger::timed(Call call) {
    const auto start = Clock::now();
    struct AddBusy {
        std::chrono::microseconds& busy;
        Clock::time_point start;
        // The time is added in a destructor, so a call that throws is counted too.
        ~AddBusy() {
            busy += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        }
    } addBusy{busy_, start};
    return call();
}

std::chrono::microseconds StationLedger::takeBusyTime() {
    return std::exchange(busy_, std::chrono::microseconds{0});
}

// retryAt_ starts at the clock's epoch, so the first call connects at once. LedgerError other than
// LedgerUnavailable passes through to the caller.
bool StationLedger::ready() {
    if (ledger_.connected())
        return true;
    if (Clock::now() < retryAt_)
        return false;
    try {
        connect();
    } catch (const LedgerUnavailable& error) {
        lost(error);
        return false;
    }
    return true;
}

void StationLedger::connect() {
    ledger_.connect();
    ledger_.claimStation(station_);
    // held_ is cleared after the move because a moved-from vector's contents are unspecified.
    std::vector<Held> held = std::move(held_);
    held_.clear();
    for (std::size_t k = 0; k < held.size(); ++k) {
        try {
            send(held[k]);
        } catch (const LedgerUnavailable&) {
            // If sending item k fails, items before k are already delivered; k and the ones after
            // it are held again in their order, and the rethrow reaches lost() through ready().
            held_.assign(held.begin() + static_cast<std::ptrdiff_t>(k), held.end());
            throw;
        }
    }
    // Open reservations are fetched only after the held settlements are sent.
    leftOpen_ = ledger_.openReservations(station_);
    if (away_)
        say_("The ledger is reachable again; resuming.");
    away_ = false;
    whyAway_.clear();
    backoff_ = kFirstBackoff;
}

void StationLedger::settleLeftOpen(const LedgerIdRecord& open, std::optional<int> found) {
    // An empty optional never equals the ID, so a locator that is not plugged in counts as not
    // written. Example: open ID 120 read back as 87 is settled Unverified with "read back: it
    // holds Location ID 87".
    const bool written = found == open.locationId;
    LedgerAttempt attempt{{open.devicePath, open.serial, open.profileSha256, ""},
                          open.locationId,
                          written ? "reconciled" : "unverified",
                          !found    ? "not plugged in, or no answer, when it was settled"
                          : written ? "read back: it holds its Location ID"
                                    : "read back: it holds Location ID " + std::to_string(*found),
                          0};
    deliver({open.locationId, written ? IdState::Done : IdState::Unverified, attempt});
    say_("Location ID " + std::to_string(open.locationId) + " was left reserved for " +
         (open.serial.empty() ? open.devicePath : "serial " + open.serial) + "; " +
         (written ? "its locator holds it, so it is recorded as written."
                  : "recorded as used-unverified (" + attempt.error +
                        "); it will not be given again."));
}

void StationLedger::lost(const LedgerUnavailable& error) {
    const bool firstTime = !away_;
    away_ = true;
    whyAway_ = error.what();
    retryAt_ = Clock::now() + backoff_;
    say_(std::string(firstTime ? "The ledger cannot be reached"
                               : "The ledger is still unreachable") +
         " (" + whyAway_ + "); no locator is written until it is back. Trying again in " +
         seconds(backoff_) + ".");
    // The wait applied is the one before doubling, so retries come after 0.5, 1, 2, 4, 8, 10, 10
    // s.
    backoff_ = std::min(backoff_ * 2, kLongestBackoff);
}

Reservation StationLedger::reserve(const LedgerDevice& device, int first, int last) {
    try {
        return timed([&] { return ledger_.reserve(station_, device, first, last); });
    } catch (const LedgerUnavailable& error) {
        lost(error);
        throw;
    }
}

void StationLedger::settle(int locationId, IdState state, const LedgerAttempt& attempt) {
    deliver({locationId, state, attempt});
}

void StationLedger::record(const LedgerAttempt& attempt) {
    deliver({0, IdState::Failed, attempt});
}

void StationLedger::deliver(Held held) {
    // While disconnected nothing is tried; the item waits for connect().
    if (!ledger_.connected()) {
        held_.push_back(std::move(held));
        return;
    }
    try {
        timed([&] { send(held); });
    } catch (const LedgerUnavailable& error) {
        held_.push_back(std::move(held));
        lost(error);
    }
}

void StationLedger::send(const Held& held) {
    // locationId 0 marks an attempt-only entry, as record() passes it.
    if (held.locationId)
        ledger_.settle(station_, held.locationId, held.state, held.attempt);
    else
        ledger_.record(station_, held.attempt);
}
