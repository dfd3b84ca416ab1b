#pragma once
// The station's side of the ledger on a thread of its own. Every call to the server is made
// there, one after another in the order asked, so a slow or unreachable server holds up no
// window and no other slot: each result comes back on the UI thread (through its queue) to the
// handler given with the call. What the ledger says for the operator comes back the same way.

#include "station/StationLedger.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class LedgerThread {
public:
    using Clock = std::chrono::steady_clock;
    // The ledger as the last call left it.
    struct Status {
        bool connected = false;
        std::string whyAway;
        Clock::time_point retryAt{};
        std::chrono::microseconds took{0}; // what the call spent waiting for the server
    };
    // After a connection attempt: the reservations the station left open (once), or why the
    // ledger refuses this station (a newer schema, its name in use).
    struct Connection {
        std::vector<LedgerIdRecord> leftOpen;
        std::optional<std::string> refusal;
    };
    // A reservation, or none with the reason when the server could not be reached.
    struct Reserved {
        std::optional<Reservation> reservation;
        std::string whyUnavailable;
    };

    LedgerThread(const std::string& connection, const std::string& station, StationLedger::Say say);
    // Makes the calls still queued, then ends; their results reach no one.
    ~LedgerThread();
    LedgerThread(const LedgerThread&) = delete;
    LedgerThread& operator=(const LedgerThread&) = delete;

    void connect(std::function<void(const Status&, Connection)> done);
    void reserve(LedgerDevice device, int first, int last,
                 std::function<void(const Status&, Reserved)> done);
    void settle(int locationId, IdState state, LedgerAttempt attempt,
                std::function<void(const Status&)> done);
    void record(LedgerAttempt attempt);
    void settleLeftOpen(LedgerIdRecord open, std::optional<int> found);

private:
    // Runs call on the ledger's thread, then done with its result and the status on the UI
    // thread, unless this object is gone by then.
    template <class Result>
    void post(std::function<Result(StationLedger&)> call,
              std::function<void(const Status&, Result)> done);
    void post(std::function<void(StationLedger&)> call);
    void run();
    Status status();

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // read on the UI thread only
    std::unique_ptr<StationLedger> ledger_;                      // used on the ledger's thread only
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> calls_;
    bool ending_ = false;
    std::thread thread_;
};
