/*
 * Parses a recorder's line-oriented text into a Recording. A 'D:' line selects a device by number;
 * 'R:', 'N:', 'P:' and 'I:' fill that device's descriptor, name, physical path and ids; 'E:' adds
 * a timed report. looksLikeRecording decides from the first meaningful line whether a text has
 * this form, and parseRecording checks the size limit before running a fresh RecordingParser. The
 * parser keeps devices in order of first use and maps their 'D:' numbers to positions. All report
 * bytes go into one shared buffer, which each report addresses by offset and length.
 */
#include "platform/sources/SimRecording.h"

#include "platform/sources/ScenarioText.h"

#include <map>
#include <new>
#include <set>

namespace platform {

namespace {

using namespace scenario_text;

// "X: " keys, the two characters before the blank.
bool isRecorderKey(std::string_view line) {
    // The colon must be the second character and the third, if any, a blank, so "D:3" and
    // "Device:" are not keys.
    static constexpr std::string_view keys = "DRNPIE";
    return line.size() >= 2 && line[1] == ':' && keys.find(line[0]) != std::string_view::npos &&
           (line.size() == 2 || isBlank(line[2]));
}

class RecordingParser {
public:
    explicit RecordingParser(ScenarioError& error) : error_(error) {}

    std::optional<Recording> parse(std::string_view text) {
        // A false from parseLine makes forEachLine report failure, and parse then returns nothing
        // with error_ already filled in.
        const bool read = forEachLine(text, [this](int number, std::string_view line) {
            line_ = number;
            return parseLine(trimmed(line));
        });
        if (!read)
            return std::nullopt;
        // These checks wait until every line is read, since a device's 'R:' and 'I:' lines may
        // come anywhere; line_ is set to the device's first line so the message points there.
        for (const RecordedDevice& device : recording_.devices) {
            line_ = device.line;
            if (device.descriptor.empty())
                return fail("device " + std::to_string(device.index) + " has no 'R:' line");
            if (!idsSeen_.count(device.index))
                return fail("device " + std::to_string(device.index) + " has no 'I:' line");
        }
        if (recording_.devices.empty()) {
            line_ = 0;
            return fail("the recording describes no device");
        }
        return std::move(recording_);
    }

private:
    // Returns nullopt so that parse can return it directly; the bool-returning steps call it and
    // then return false themselves.
    std::nullopt_t fail(std::string problem) {
        error_.line = line_;
        error_.problem = std::move(problem);
        return std::nullopt;
    }

    bool parseLine(std::string_view line) {
        if (line.empty() || line.front() == '#')
            return true;
        if (line.find('\0') != std::string_view::npos) {
            fail("the line holds a NUL byte; a recording is a text file");
            return false;
        }
        if (!isRecorderKey(line)) {
            fail("not a recording line: " + quoted(line) +
                 "; lines start with D:, R:, N:, P:, "
                 "I:, E: or #");
            return false;
        }
        const char key = line[0];
        // substr(2) cannot run past the end, because isRecorderKey has already required at least
        // two characters.
        const std::string_view value = trimmed(line.substr(2));
        switch (key) {
        case 'D':
            return selectDevice(value);
        case 'R':
            return descriptor(value);
        case 'N':
            // 'N:' and 'P:' may repeat for a device, and the last one wins.
            current().name = std::string(value);
            return true;
        case 'P':
            current().physicalPath = std::string(value);
            return true;
        case 'I':
            return ids(value);
        default:
            return event(value);
        }
    }

    bool selectDevice(std::string_view value) {
        const auto index = parseDecimal(value, recording_limits::MaxDeviceIndex);
        if (!index) {
            fail("'D:' needs a device number from 0 to " +
                 std::to_string(recording_limits::MaxDeviceIndex) + ", not " + quoted(value));
            return false;
        }
        // 'D:' only selects a number; the device is created by the first line that uses it, so a
        // 'D:' followed by no lines for it adds nothing.
        currentIndex_ = static_cast<int>(*index);
        return true;
    }

    // The device of the last D: line, named here for the first time or found again.
    RecordedDevice& current() {
        // The new position is the size before emplace_back. For example, "D: 5" then "R: ..." puts
        // device 5 at position 0, and a later "D: 5" finds position 0 again. Before any 'D:' line
        // currentIndex_ is 0, so early lines belong to device 0.
        const auto [it, added] = positions_.emplace(currentIndex_, recording_.devices.size());
        if (added) {
            RecordedDevice& device = recording_.devices.emplace_back();
            device.index = currentIndex_;
            device.line = line_;
        }
        return recording_.devices[it->second];
    }

    // "LEN b1 b2 ...": the count first, then exactly that many bytes as hex pairs.
    bool countedBytes(std::string_view value, std::size_t limit, const char* what,
                      std::vector<std::uint8_t>& into) {
        // For example, "3 0a 0b 0c" appends three bytes, "2 0a 0b 0c" fails at the third word, and
        // "3 0a 0b" fails after the loop with 2, not 3. A count of 0 is refused.
        const auto [countText, rest] = firstWord(value);
        const auto count = parseDecimal(countText, limit);
        if (!count || *count == 0) {
            fail(std::string(what) + " must start with its length, 1 to " + std::to_string(limit) +
                 ", not " + quoted(countText));
            return false;
        }
        std::size_t found = 0;
        for (std::string_view bytes = rest; !bytes.empty(); ++found) {
            const auto [word, after] = firstWord(bytes);
            // Each word must be exactly two hex digits, so "0a0b" is refused rather than read as
            // two bytes.
            const int high = word.size() == 2 ? hexDigit(word[0]) : -1;
            const int low = word.size() == 2 ? hexDigit(word[1]) : -1;
            if (high < 0 || low < 0) {
                fail(std::string(what) + ": " + quoted(word) + " is not a byte in two hex digits");
                return false;
            }
            // This comes after the hex check, so a malformed word is reported before a count that
            // is too small.
            if (found == *count) {
                fail(std::string(what) + " holds more than the " + std::to_string(*count) +
                     " bytes its length says");
                return false;
            }
            // Bytes go straight into the caller's vector; on a later failure they stay there, but
            // the whole parse fails.
            into.push_back(static_cast<std::uint8_t>(high * 16 + low));
            bytes = after;
        }
        if (found != *count) {
            fail(std::string(what) + " holds " + std::to_string(found) + " bytes, not the " +
                 std::to_string(*count) + " its length says");
            return false;
        }
        return true;
    }

    bool descriptor(std::string_view value) {
        RecordedDevice& device = current();
        // A second 'R:' for the same device is refused rather than replacing or extending the
        // first.
        if (!device.descriptor.empty()) {
            fail("device " + std::to_string(device.index) + " has a second 'R:' line");
            return false;
        }
        return countedBytes(value, scenario_limits::MaxDescriptorBytes, "'R:'", device.descriptor);
    }

    bool ids(std::string_view value) {
        const auto [busText, rest] = firstWord(value);
        // productText is everything after the vendor word.
        const auto [vendorText, productText] = firstWord(rest);
        const auto bus = parseId(busText);
        const auto vendor = parseId(vendorText);
        const auto product = parseId(productText);
        if (!bus || !vendor || !product) {
            fail("'I:' needs bus, vendor and product as hex numbers of up to 4 digits, not " +
                 quoted(value));
            return false;
        }
        RecordedDevice& device = current();
        device.bus = *bus;
        device.vendorId = *vendor;
        device.productId = *product;
        // 'I:' may repeat; the last values win, and the device counts as having ids.
        idsSeen_.insert(device.index);
        return true;
    }

    // "SSSSSS.UUUUUU": seconds, a point and six digits of microseconds.
    std::optional<std::chrono::microseconds> time(std::string_view text) {
        const auto point = text.find('.');
        // Exactly six digits must follow the point, so "000001.000250" gives 1 s + 250 µs =
        // 1,000,250 µs, while "1.25" is refused.
        if (point == std::string_view::npos || text.size() - point - 1 != 6)
            return std::nullopt;
        const auto seconds = parseDecimal(text.substr(0, point), 999'999'999);
        const auto micros = parseDecimal(text.substr(point + 1), 999'999);
        if (!seconds || !micros)
            return std::nullopt;
        return std::chrono::seconds(*seconds) + std::chrono::microseconds(*micros);
    }

    bool event(std::string_view value) {
        const auto [timeText, rest] = firstWord(value);
        const auto at = time(timeText);
        if (!at) {
            fail("'E:' must start with the time as seconds.microseconds (000001.000250), not " +
                 quoted(timeText));
            return false;
        }
        // The offset is taken before the bytes are appended. If the buffer already holds 10 bytes,
        // an 'E:' with 4 bytes gives offset 10 and length 4.
        const std::size_t offset = recording_.bytes.size();
        if (!countedBytes(rest, scenario_limits::MaxReportBytes, "'E:'", recording_.bytes))
            return false;
        // The report names its device by position in recording_.devices, not by its 'D:' number.
        const auto device = static_cast<std::size_t>(&current() - recording_.devices.data());
        recording_.reports.push_back({device, *at, offset, recording_.bytes.size() - offset});
        return true;
    }

    ScenarioError& error_;
    Recording recording_;
    int line_ = 0;
    int currentIndex_ = 0;
    std::map<int, std::size_t> positions_; // D: number -> position in recording_.devices
    // The 'D:' numbers that had an 'I:' line, checked once all lines are read.
    std::set<int> idsSeen_;
};

} // namespace

// Lines are taken as the readers take them, without their CR LF, so a recording with CR LF line
// ends whose first key stands alone ("N:") is still one.
bool looksLikeRecording(std::string_view text) {
    // Only the first line that is neither blank nor a comment decides, so an empty or all-comment
    // text is not a recording.
    bool recording = false;
    forEachLine(text, [&](int, std::string_view raw) {
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '#') {
            return true;
        }
        recording = isRecorderKey(line);
        return false;
    });
    return recording;
}

std::optional<Recording> parseRecording(std::string_view text, ScenarioError& error) {
    // The size is checked before any parsing.
    if (text.size() > recording_limits::MaxFileBytes) {
        error = {0, "the recording is larger than " +
                        std::to_string(recording_limits::MaxFileBytes) + " bytes"};
        return std::nullopt;
    }
    // Only std::bad_alloc is turned into an error; other exceptions pass to the caller.
    try {
        return RecordingParser(error).parse(text);
    } catch (const std::bad_alloc&) {
        error = {0, "out of memory while reading the recording"};
        return std::nullopt;
    }
}

} // namespace platform
