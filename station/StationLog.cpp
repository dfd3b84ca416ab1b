/*
 * Keeps the station's CSV log as an append-only file, synced to disk after each row. On open, the
 * constructor rebuilds the Location IDs used and the serials written from it. It cuts a partial
 * last line, writes the header into an empty file, and accepts either the full header or the one
 * without the trailing port column. It then replays every row through remember(). append() writes
 * one row and remembers it the same way, so the sets match the file. formatRow and splitRow are
 * the CSV writer and reader.
 */
#include "station/StationLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The indices hold for both layouts because port is the last column.
enum Column { colSerial = 3, colLocationId = 8, colResult = 9 };
constexpr std::size_t kColumnsWithoutPort = 12;
constexpr std::size_t kColumns = 13;

std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

std::string readAll(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        // pread at offset text.size() reads from the start of the file, whatever the descriptor's
        // offset, one 64 KiB chunk at a time.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (got < 0)
            throw systemError("cannot read the log");
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

void writeWhole(int fd, const std::string& text) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    // A short write counts as a failure. When write returned a count, errno says nothing about it,
    // so ENOSPC is set before building the message.
    if (written != static_cast<ssize_t>(text.size())) {
        if (written >= 0)
            errno = ENOSPC;
        throw systemError("cannot write the log");
    }
    if (::fsync(fd) != 0)
        throw systemError("cannot flush the log to disk");
}

} // namespace

std::string utcTimestamp(std::chrono::system_clock::time_point when, bool milliseconds) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string stamp = text;
    if (milliseconds) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()) % 1000;
        char fraction[8];
        // The three-digit field pads the fraction, e.g. 7 ms becomes ".007".
        std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms.count()));
        stamp += fraction;
    }
    return stamp + "Z";
}

StationLog::StationLog(const std::string& path) {
    // With O_APPEND every write lands at the end; with O_CREAT a new path starts an empty log.
    fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw systemError("cannot open the log " + path);
    try {
        std::string text = readAll(fd_);
        // Example: "h\nro" gives whole = 2, cutting 2 bytes. A file with no newline at all is cut
        // entirely.
        const std::size_t whole = text.empty() ? 0 : text.rfind('\n') + 1; // npos + 1 == 0
        if (whole < text.size()) {
            repairedBytes_ = text.size() - whole;
            if (::ftruncate(fd_, static_cast<off_t>(whole)) != 0 || ::fsync(fd_) != 0)
                throw systemError("cannot cut the half-written last row of the log");
            text.resize(whole);
        }
        // After the header is written, text stays empty: firstLine is "", the check below is
        // skipped, withoutPort_ is false, and the new log gets the port column.
        if (text.empty())
            writeWhole(fd_, header());
        const std::string firstLine = text.substr(0, text.find('\n') + 1);
        withoutPort_ = firstLine == headerWithoutPort();
        if (!text.empty() && firstLine != header() && !withoutPort_)
            throw std::runtime_error("the log " + path +
                                     " is not a station log (its first line is not the header "
                                     "this station writes); give a new log file");
        std::size_t begin = firstLine.size();
        // After the cut, every remaining line ends in a newline, so end is always found.
        for (std::size_t end; begin < text.size(); begin = end + 1) {
            end = text.find('\n', begin);
            remember(splitRow(text.substr(begin, end - begin)));
        }
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

StationLog::~StationLog() {
    ::close(fd_);
}

void StationLog::append(const StationRow& row) {
    const std::string line = formatRow(row, !withoutPort_);
    writeWhole(fd_, line);
    // The trailing newline is dropped so the last field is not polluted.
    remember(splitRow(line.substr(0, line.size() - 1)));
}

void StationLog::remember(const std::vector<std::string>& fields) {
    // Rows with the wrong field count, including empty lines, are skipped. Any non-empty Location
    // ID counts as used whatever the result, but serials count only for ok or mismatch.
    if (fields.size() != (withoutPort_ ? kColumnsWithoutPort : kColumns))
        return;
    if (!fields[colLocationId].empty())
        usedLocationIds_.insert(std::atoi(fields[colLocationId].c_str()));
    if (!fields[colSerial].empty() &&
        (fields[colResult] == "ok" || fields[colResult] == "mismatch"))
        writtenSerials_.insert(fields[colSerial]);
}

std::string StationLog::headerWithoutPort() {
    return "time_utc,station,device_path,serial,product,release,profile,profile_sha256,"
           "location_id,result,error,duration_ms\n";
}

std::string StationLog::header() {
    // ",port" goes in just before the trailing newline.
    return headerWithoutPort().insert(headerWithoutPort().size() - 1, ",port");
}

std::string StationLog::csvField(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string text = "\"";
    for (const char c : field)
        text += c == '"' ? std::string("\"\"") : std::string(1, c == '\n' || c == '\r' ? ' ' : c);
    return text + "\"";
}

std::string StationLog::formatRow(const StationRow& row, bool withPort) {
    const std::string fields[kColumns] = {
        row.timeUtc,     row.station,       row.devicePath,
        row.serial,      row.product,       row.release,
        row.profileName, row.profileSha256, row.locationId ? std::to_string(row.locationId) : "",
        row.result,      row.error,         std::to_string(row.durationMs),
        row.port};
    std::string line = csvField(fields[0]);
    for (std::size_t column = 1; column < (withPort ? kColumns : kColumnsWithoutPort); ++column) {
        line += ',';
        line += csvField(fields[column]);
    }
    return line + "\n";
}

std::vector<std::string> StationLog::splitRow(const std::string& line) {
    // Starting with one empty field, an empty line yields a single field. Example: a,"b,""c"""
    // splits into a and b,"c".
    std::vector<std::string> fields(1);
    bool inQuotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += line[++i];
        else if (c == '"')
            inQuotes = !inQuotes;
        else if (c == ',' && !inQuotes)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}
