#pragma once
// The station's CSV log: one row per device and attempt. A row is appended whole, by one
// write() on a descriptor opened with O_APPEND, and flushed to disk (fsync) before it counts as
// logged, so a run killed at any moment leaves a valid CSV and rows of slots finishing together
// never interleave. A last row cut short by such a kill is found when the log is opened again
// and cut off, never appended to.
//
// A log begun before the port had a column of its own goes on in its old columns, so that
// every row of a file agrees with its header; a new log has the port as its last column.

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct StationRow {
    std::string timeUtc; // ISO 8601
    std::string station;
    std::string devicePath;
    std::string serial;
    std::string product;
    std::string release;
    std::string profileName;
    std::string profileSha256;
    int locationId = 0; // 0: none given
    std::string result; // "ok", "mismatch", "error" or "refused"
    std::string error;
    long long durationMs = 0;
    std::string port;
};

// A time as the log and the reports write it: ISO 8601 in UTC, "2026-12-10T08:00:00Z", with
// milliseconds when asked ("...00.123Z").
std::string utcTimestamp(std::chrono::system_clock::time_point when, bool milliseconds);

class StationLog {
public:
    // Opens (creating it with its header) and repairs the log; raises std::runtime_error with
    // the reason when it cannot be read or written, or has a header of other columns.
    explicit StationLog(const std::string& path);
    ~StationLog();
    StationLog(const StationLog&) = delete;
    StationLog& operator=(const StationLog&) = delete;

    // Appends and flushes one row; raises std::runtime_error when it could not.
    void append(const StationRow& row);

    // What earlier rows say: the serial numbers written (ok or mismatch) and every Location ID
    // given out, whatever came of it.
    const std::set<std::string>& writtenSerials() const { return writtenSerials_; }
    const std::set<int>& usedLocationIds() const { return usedLocationIds_; }
    // Bytes cut off a last row left half-written; 0 when the log was whole.
    std::size_t repairedBytes() const { return repairedBytes_; }
    // Whether the log keeps the columns it was begun with, before the port had one.
    bool withoutPort() const { return withoutPort_; }

    // The header of a new log, and of one begun before the port column.
    static std::string header();
    static std::string headerWithoutPort();
    static std::string formatRow(const StationRow& row, bool withPort = true);
    // One field as a CSV line holds it: quoted where it has a comma, a quote or a line break.
    static std::string csvField(const std::string& field);
    // The fields of one CSV line (quotes as formatRow writes them).
    static std::vector<std::string> splitRow(const std::string& line);

private:
    void remember(const std::vector<std::string>& fields);

    int fd_ = -1;
    bool withoutPort_ = false;
    std::set<std::string> writtenSerials_;
    std::set<int> usedLocationIds_;
    std::size_t repairedBytes_ = 0;
};
