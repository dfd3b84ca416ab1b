/*
 * Runs every StationLedger call on one worker thread, in the order posted, and hands results back
 * through the UI thread's queue. post() appends a wrapped call to calls_ under the mutex and wakes
 * run(). run() takes one call at a time and makes it outside the lock. Callbacks queued for the UI
 * thread check the shared alive_ flag first, so none runs after this object is gone.
 */
#include "station/LedgerThread.h"

#include "platform/uithread/Thread.h"

LedgerThread::LedgerThread(const std::string& connection, const std::string& station,
                           StationLedger::Say say) {
    // The ledger speaks from its thread; the operator hears it on the UI thread.
    auto onUiThread = [alive = alive_, say = std::move(say)](const std::string& line) {
        TThread::Queue([alive, say, line] {
            if (*alive)
                say(line);
        });
    };
    ledger_ = std::make_unique<StationLedger>(connection, station, std::move(onUiThread));
    thread_ = std::thread([this] { run(); });
}

LedgerThread::~LedgerThread() {
    *alive_ = false;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void LedgerThread::run() {
    TThread::NameThreadForDebugging("tarvex ledger");
    for (;;) {
        std::function<void()> call;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return ending_ || !calls_.empty(); });
            // The loop leaves only when woken with an empty queue; this is how calls still queued
            // at ending_ get made.
            if (calls_.empty())
                return;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
    }
}

// Read on the ledger's thread right after a call, so it describes the ledger as that call left it.
LedgerThread::Status LedgerThread::status() {
    Status status;
    status.connected = ledger_->connected();
    status.whyAway = ledger_->whyAway();
    status.retryAt = ledger_->retryAt();
    status.took = ledger_->takeBusyTime();
    return status;
}

template <class Result>
void LedgerThread::post(std::function<Result(StationLedger&)> call,
                        std::function<void(const Status&, Result)> done) {
    // Runs call, then reads the status, both on the ledger's thread; result and status are moved
    // into the UI-thread callback.
    post([this, call = std::move(call), done = std::move(done)](StationLedger& ledger) {
        Result result = call(ledger);
        const Status after = status();
        TThread::Queue([alive = alive_, done, after, result = std::move(result)]() mutable {
            if (*alive)
                done(after, std::move(result));
        });
    });
}

void LedgerThread::post(std::function<void(StationLedger&)> call) {
    {
        std::lock_guard lock(mutex_);
        // Binds the call to *ledger_ here, so queued entries take no argument.
        calls_.push_back([this, call = std::move(call)] { call(*ledger_); });
    }
    wake_.notify_one();
}

void LedgerThread::connect(std::function<void(const Status&, Connection)> done) {
    post<Connection>(
        [](StationLedger& ledger) {
            Connection connection;
            try {
                // Left-open reservations are taken only when the ledger is ready; a LedgerError
                // becomes the refusal instead.
                if (ledger.ready())
                    connection.leftOpen = ledger.takeLeftOpen();
            } catch (const LedgerError& error) {
                connection.refusal = error.what();
            }
            return connection;
        },
        std::move(done));
}

void LedgerThread::reserve(LedgerDevice device, int first, int last,
                           std::function<void(const Status&, Reserved)> done) {
    post<Reserved>(
        [device = std::move(device), first, last](StationLedger& ledger) {
            Reserved reserved;
            try {
                // Not being connected is reported like an unreachable server: reservation stays
                // empty and whyUnavailable holds the reason.
                if (!ledger.connected())
                    throw LedgerUnavailable(ledger.whyAway());
                reserved.reservation = ledger.reserve(device, first, last);
            } catch (const LedgerUnavailable& error) {
                reserved.whyUnavailable = error.what();
            }
            return reserved;
        },
        std::move(done));
}

void LedgerThread::settle(int locationId, IdState state, LedgerAttempt attempt,
                          std::function<void(const Status&)> done) {
    post<bool>(
        [locationId, state, attempt = std::move(attempt)](StationLedger& ledger) {
            ledger.settle(locationId, state, attempt);
            // The bool is a placeholder result so the templated post can carry the status back;
            // done ignores it.
            return true;
        },
        [done = std::move(done)](const Status& status, bool) { done(status); });
}

// No result or status goes back to the UI thread for this call.
void LedgerThread::record(LedgerAttempt attempt) {
    post([attempt = std::move(attempt)](StationLedger& ledger) { ledger.record(attempt); });
}

void LedgerThread::settleLeftOpen(LedgerIdRecord open, std::optional<int> found) {
    post([open = std::move(open), found](StationLedger& ledger) {
        ledger.settleLeftOpen(open, found);
    });
}
