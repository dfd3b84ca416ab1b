/*
 * Reads a scenario, a keyword-per-line text describing simulated devices, into a Scenario, or
 * turns a recorder's text into one. parseScenario first asks looksLikeRecording: a recording
 * becomes silent devices that carry it, and any other text goes through Parser. Parser dispatches
 * each keyword to a member that fills the latest device. Each device's timeline is sorted and
 * replayed when the next device starts or the text ends. Once all lines are read, default ports
 * are assigned and no two devices may be attached to one port at the same time. loadScenarioFile
 * reads a file into memory for parseScenario, and every failure fills ScenarioError with a line
 * and a message.
 */
#include "platform/sources/SimScenario.h"

#include "platform/sources/ScenarioText.h"
#include "platform/sources/SimRecording.h"
#include "platform/win32/Utf16.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <vector>

namespace platform {

namespace {

// Devices the file gives no port to are plugged into one of their own: sim-N for the N-th.
void assignDefaultPorts(Scenario& scenario) {
    for (std::size_t n = 0; n < scenario.devices.size(); ++n) {
        // The numbering counts every device. With three devices where only the second has a port,
        // the first gets sim-1 and the third sim-3; a port that a file sets can still equal one of
        // these, which portsNeverShared then catches.
        if (scenario.devices[n].port.empty()) {
            scenario.devices[n].port = "sim-" + std::to_string(n + 1);
        }
    }
}

using namespace scenario_limits;
using namespace scenario_text;

// The same names serve as device bases and as built-in descriptors.
std::optional<SimBuiltIn> parseBuiltIn(std::string_view name) {
    if (name == "locator") {
        return SimBuiltIn::Locator;
    }
    if (name == "keyboard") {
        return SimBuiltIn::Keyboard;
    }
    if (name == "mouse") {
        return SimBuiltIn::Mouse;
    }
    return std::nullopt;
}

// Gives the keyword that is named in a timeline line's time error.
const char* eventName(ScenarioEvent::Kind kind) {
    switch (kind) {
    case ScenarioEvent::Kind::Unplug:
        return "unplug";
    case ScenarioEvent::Kind::Plug:
        return "plug";
    case ScenarioEvent::Kind::Grant:
        return "grant";
    }
    return "";
}

class Parser {
public:
    explicit Parser(ScenarioError& error) : error_(error) {}

    std::optional<Scenario> parse(std::string_view text) {
        const bool read = forEachLine(text, [this](int number, std::string_view line) {
            line_ = number;
            return parseLine(line);
        });
        if (!read) {
            return std::nullopt;
        }
        // Only a following 'device' line finishes a device, so the last one is finished here.
        if (!finishDevice()) {
            return std::nullopt;
        }
        if (scenario_.devices.empty()) {
            line_ = 0;
            fail("the file describes no device; it needs at least one 'device' line");
            return std::nullopt;
        }
        // Ports are assigned before the sharing check, so devices without a port line are compared
        // under their sim-N names.
        assignDefaultPorts(scenario_);
        if (!portsNeverShared()) {
            return std::nullopt;
        }
        return std::move(scenario_);
    }

private:
    using Setting = bool (Parser::*)(std::string_view value);

    // Always returns false, so callers can return fail(...) directly.
    bool fail(std::string problem) {
        error_.line = line_;
        error_.problem = std::move(problem);
        return false;
    }

    bool parseLine(std::string_view line) {
        // The length is checked before trimming, so leading and trailing blanks count toward
        // MaxLineLength.
        if (line.size() > MaxLineLength) {
            return fail("the line is longer than " + std::to_string(MaxLineLength) + " characters");
        }
        if (line.find('\0') != std::string_view::npos) {
            return fail("the line holds a NUL byte; a scenario is a text file");
        }
        line = trimmed(line);
        if (line.empty() || line.front() == '#') {
            return true;
        }
        const auto [keyword, value] = firstWord(line);
        // The table is built once. Each value is a member pointer, called on this parser below
        // with the text after the keyword.
        static const std::map<std::string_view, Setting> settings = {
            {"device", &Parser::device},
            {"vid", &Parser::vendorId},
            {"pid", &Parser::productId},
            {"manufacturer", &Parser::manufacturer},
            {"product", &Parser::product},
            {"serial", &Parser::serial},
            {"descriptor", &Parser::descriptor},
            {"access", &Parser::access},
            {"grant", &Parser::grant},
            {"answer", &Parser::answer},
            {"late", &Parser::late},
            {"stream", &Parser::stream},
            {"port", &Parser::port},
            {"attached", &Parser::attached},
            {"unplug", &Parser::unplug},
            {"plug", &Parser::plug},
        };
        const auto setting = settings.find(keyword);
        if (setting == settings.end()) {
            return fail("unknown setting " + quoted(keyword));
        }
        // 'device' skips this check because it may come first and repeats freely, each time
        // starting a new device.
        if (keyword != "device" && !settingAllowed(keyword)) {
            return false;
        }
        return (this->*setting->second)(value);
    }

    // A setting needs a device to belong to, and all but the timeline are set once a device.
    bool settingAllowed(std::string_view keyword) {
        if (scenario_.devices.empty()) {
            return fail(quoted(keyword) + " comes before the first 'device' line");
        }
        if (keyword == "grant" || keyword == "unplug" || keyword == "plug") {
            return true;
        }
        const auto [it, first] = setOnLine_.emplace(std::string(keyword), line_);
        if (!first) {
            return fail(quoted(keyword) + " is already set for this device on line " +
                        std::to_string(it->second));
        }
        return true;
    }

    ScenarioDevice& current() { return scenario_.devices.back(); }

    bool device(std::string_view value) {
        // The previous device is finished first, so its timeline errors come before the device
        // limit or a bad built-in name.
        if (!finishDevice()) {
            return false;
        }
        if (scenario_.devices.size() == MaxDevices) {
            return fail("more than " + std::to_string(MaxDevices) + " devices");
        }
        ScenarioDevice next;
        next.line = line_;
        // A bare 'device' leaves base unset; any value must name a built-in.
        if (!value.empty()) {
            const auto base = parseBuiltIn(value);
            if (!base) {
                return fail("unknown built-in device " + quoted(value) +
                            "; use locator, keyboard or mouse");
            }
            next.base = *base;
        }
        scenario_.devices.push_back(std::move(next));
        // Clearing lets the once-only settings be given again for the new device.
        setOnLine_.clear();
        return true;
    }

    bool id(std::string_view value, std::optional<std::uint16_t>& target, const char* what) {
        const auto id = parseId(value);
        if (!id) {
            return fail(std::string(what) + " must be 1 to 4 hex digits, not " + quoted(value));
        }
        target = id;
        return true;
    }
    bool vendorId(std::string_view value) { return id(value, current().vendorId, "vid"); }
    bool productId(std::string_view value) { return id(value, current().productId, "pid"); }

    bool text(std::string_view value, std::optional<std::u16string>& target) {
        // The length is counted in UTF-16 code units after conversion, so a character beyond the
        // Basic Multilingual Plane counts as two.
        std::u16string converted = utf16FromUtf8(std::string(value));
        if (converted.size() > MaxStringLength) {
            return fail("the string is longer than " + std::to_string(MaxStringLength) +
                        " characters");
        }
        target = std::move(converted);
        return true;
    }
    bool manufacturer(std::string_view value) { return text(value, current().manufacturer); }
    bool product(std::string_view value) { return text(value, current().product); }
    bool serial(std::string_view value) { return text(value, current().serialNumber); }
    bool port(std::string_view value) {
        // The limit is measured in UTF-16 units, but the port is kept as the UTF-8 text given;
        // portLine lets a port conflict point at this line.
        if (value.empty() || utf16FromUtf8(std::string(value)).size() > MaxPortLength) {
            return fail("port must be 1 to " + std::to_string(MaxPortLength) + " characters");
        }
        current().port = std::string(value);
        current().portLine = line_;
        return true;
    }

    // Hex digit pairs, blanks allowed between bytes, 1 to limit bytes.
    std::optional<std::vector<std::uint8_t>> hexBytes(std::string_view value, std::size_t limit,
                                                      const char* what) {
        std::vector<std::uint8_t> bytes;
        while (!value.empty()) {
            const auto [word, rest] = firstWord(value);
            // A word may hold several bytes, so "0102 03" gives three bytes, but a word with an
            // odd number of digits is refused whole.
            if (word.size() % 2 != 0) {
                fail(std::string(what) + ": " + quoted(word) +
                     " has an odd number of hex digits; write each byte as two");
                return std::nullopt;
            }
            for (std::size_t i = 0; i < word.size(); i += 2) {
                const int high = hexDigit(word[i]);
                const int low = hexDigit(word[i + 1]);
                if (high < 0 || low < 0) {
                    fail(std::string(what) + ": " + quoted(word) + " is not hex");
                    return std::nullopt;
                }
                // The limit is checked before each push, so with limit 2, "010203" fails at the
                // third byte.
                if (bytes.size() == limit) {
                    fail(std::string(what) + " is longer than " + std::to_string(limit) + " bytes");
                    return std::nullopt;
                }
                bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
            }
            value = rest;
        }
        if (bytes.empty()) {
            fail(std::string(what) + " needs at least one byte in hex");
            return std::nullopt;
        }
        return bytes;
    }

    bool descriptor(std::string_view value) {
        // A built-in name selects that device's descriptor; anything else is read as hex.
        if (const auto builtIn = parseBuiltIn(value)) {
            current().builtInDescriptor = builtIn;
            return true;
        }
        auto bytes = hexBytes(value, MaxDescriptorBytes, "the descriptor");
        // On failure hexBytes has already filled the error, and the descriptor is left empty.
        current().descriptor = std::move(bytes);
        return current().descriptor.has_value();
    }

    bool access(std::string_view value) {
        if (value != "read-write" && value != "denied") {
            return fail("access must be read-write or denied, not " + quoted(value));
        }
        // 'denied' sets readWriteDenied, which any 'grant' line for the device requires.
        current().readWriteDenied = value == "denied";
        return true;
    }

    bool answer(std::string_view value) {
        const auto [mode, rest] = firstWord(value);
        // 'echo' and 'silent' must stand alone; 'report' needs at least one hex byte after it.
        if ((mode == "echo" || mode == "silent") && !rest.empty()) {
            return fail("'answer " + std::string(mode) + "' takes nothing after it");
        }
        if (mode == "echo") {
            current().answer = SimAnswer::Echo;
        } else if (mode == "silent") {
            current().answer = SimAnswer::Silent;
        } else if (mode == "report") {
            auto report = hexBytes(rest, MaxReportBytes, "the answer report");
            if (!report) {
                return false;
            }
            current().answer = SimAnswer::Report;
            current().answerReport = std::move(*report);
        } else {
            return fail("answer must be echo, silent or report followed by hex, not " +
                        quoted(value));
        }
        return true;
    }

    std::optional<std::chrono::milliseconds>
    time(std::string_view value, std::chrono::milliseconds limit, const char* what) {
        const auto ms = parseDecimal(value, static_cast<unsigned long>(limit.count()));
        if (!ms) {
            fail(std::string(what) + " must be a whole number of milliseconds from 0 to " +
                 std::to_string(limit.count()) + ", not " + quoted(value));
            return std::nullopt;
        }
        return std::chrono::milliseconds(*ms);
    }

    bool late(std::string_view value) {
        const auto delay = time(value, MaxLate, "late");
        if (delay) {
            current().late = *delay;
        }
        return delay.has_value();
    }

    bool stream(std::string_view value) {
        const auto [rateText, reportText] = firstWord(value);
        const auto rate = parseDecimal(rateText, MaxStreamRate);
        if (!rate || *rate == 0) {
            return fail("the stream rate must be a whole number of reports a second from 1 to " +
                        std::to_string(MaxStreamRate) + ", not " + quoted(rateText));
        }
        // streamTotal_ sums the rates of all devices. The check comes before the report is parsed,
        // and the rate is added only after the report succeeds. If earlier devices stream 60 and
        // 40 a second, this one may add at most MaxStreamRate minus 100.
        if (streamTotal_ + *rate > MaxStreamRate) {
            return fail("the streams of all devices together would send more than " +
                        std::to_string(MaxStreamRate) + " reports a second");
        }
        auto report = hexBytes(reportText, MaxReportBytes, "the stream report");
        if (!report) {
            return false;
        }
        streamTotal_ += *rate;
        current().streamRate = static_cast<unsigned>(*rate);
        current().streamReport = std::move(*report);
        return true;
    }

    bool attached(std::string_view value) {
        if (value != "yes" && value != "no") {
            return fail("attached must be yes or no, not " + quoted(value));
        }
        current().attachedAtStart = value == "yes";
        return true;
    }

    bool event(std::string_view value, ScenarioEvent::Kind kind) {
        // The limit counts all 'plug', 'unplug' and 'grant' lines of the device, and it is checked
        // before the time is parsed.
        if (current().timeline.size() == MaxEventsPerDevice) {
            return fail("more than " + std::to_string(MaxEventsPerDevice) +
                        " plug, unplug and grant lines for one device");
        }
        const auto at = time(value, MaxTime, eventName(kind));
        if (at) {
            // Events are stored in file order; finishDevice sorts them later.
            current().timeline.push_back({kind, *at, line_});
        }
        return at.has_value();
    }
    bool grant(std::string_view value) { return event(value, ScenarioEvent::Kind::Grant); }
    bool unplug(std::string_view value) { return event(value, ScenarioEvent::Kind::Unplug); }
    bool plug(std::string_view value) { return event(value, ScenarioEvent::Kind::Plug); }

    // Puts the device's timeline in time order and checks that it makes sense.
    bool finishDevice() {
        if (scenario_.devices.empty()) {
            return true;
        }
        ScenarioDevice& device = current();
        // The sort is stable, so equal times keep file order. For a device attached at start,
        // "unplug 100" then "plug 100" is valid, but the reverse order is not.
        std::stable_sort(device.timeline.begin(), device.timeline.end(),
                         [](const auto& a, const auto& b) { return a.at < b.at; });
        bool attached = device.attachedAtStart;
        for (const ScenarioEvent& event : device.timeline) {
            // line_ follows each event, so an error points at the offending timeline line rather
            // than the next 'device' line.
            line_ = event.line;
            switch (event.kind) {
            case ScenarioEvent::Kind::Unplug:
                if (!attached) {
                    return fail("'unplug " + std::to_string(event.at.count()) +
                                "' finds the device already unplugged");
                }
                attached = false;
                break;
            case ScenarioEvent::Kind::Plug:
                if (attached) {
                    return fail("'plug " + std::to_string(event.at.count()) +
                                "' finds the device already plugged in");
                }
                attached = true;
                break;
            case ScenarioEvent::Kind::Grant:
                // A 'grant' for a device with read-write access is refused, whatever its time.
                if (!device.readWriteDenied) {
                    return fail("'grant' needs 'access denied' for this device");
                }
                break;
            }
        }
        return true;
    }

    // The times a device is attached, as [from, to) pairs; `to` is MaxTime while it stays.
    static std::vector<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>>
    attachedSpans(const ScenarioDevice& device) {
        // This relies on finishDevice having checked the timeline: an unplug only comes after a
        // span has started, so spans.back() exists. Attached at start, unplug 500 and plug 1000
        // give [0,500) and [1000,MaxTime).
        std::vector<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> spans;
        if (device.attachedAtStart) {
            spans.emplace_back(std::chrono::milliseconds{0}, MaxTime);
        }
        for (const ScenarioEvent& event : device.timeline) {
            if (event.kind == ScenarioEvent::Kind::Plug) {
                spans.emplace_back(event.at, MaxTime);
            } else if (event.kind == ScenarioEvent::Kind::Unplug) {
                spans.back().second = event.at;
            }
        }
        return spans;
    }

    static bool overlap(const ScenarioDevice& a, const ScenarioDevice& b) {
        for (const auto& [fromA, toA] : attachedSpans(a)) {
            for (const auto& [fromB, toB] : attachedSpans(b)) {
                // The spans are half-open, so a device unplugged at 500 and another plugged in at
                // 500 do not overlap.
                if (fromA < toB && fromB < toA) {
                    return true;
                }
            }
        }
        return false;
    }

    // A port holds one device at a time: a second one plugged into a busy port is refused.
    bool portsNeverShared() {
        const auto& devices = scenario_.devices;
        // Every pair is tested once, each later device against all earlier ones. The later one is
        // blamed, at its port line if it has one and otherwise at its device line.
        for (std::size_t later = 1; later < devices.size(); ++later) {
            for (std::size_t earlier = 0; earlier < later; ++earlier) {
                if (devices[earlier].port != devices[later].port ||
                    !overlap(devices[earlier], devices[later])) {
                    continue;
                }
                const ScenarioDevice& busy = devices[later];
                line_ = busy.portLine ? busy.portLine : busy.line;
                return fail("port " + busy.port + " is taken by the device of line " +
                            std::to_string(devices[earlier].line) +
                            " while this one is plugged in");
            }
        }
        return true;
    }

    ScenarioError& error_;
    Scenario scenario_;
    int line_ = 0;
    std::map<std::string, int, std::less<>> setOnLine_; // the current device's settings
    unsigned long streamTotal_ = 0;
};

} // namespace

std::string ScenarioError::message() const {
    return line > 0 ? "line " + std::to_string(line) + ": " + problem : problem;
}

namespace {

// Each recorded device as a silent device of its own identity and descriptor.
Scenario scenarioOfRecording(Recording recording) {
    // The product string comes from the recorded name, cut to MaxStringLength UTF-16 units.
    // Manufacturer and serial are set to empty strings rather than left unset, and every device
    // answers silently.
    Scenario scenario;
    for (const RecordedDevice& recorded : recording.devices) {
        ScenarioDevice& device = scenario.devices.emplace_back();
        device.line = recorded.line;
        device.vendorId = recorded.vendorId;
        device.productId = recorded.productId;
        std::u16string name = utf16FromUtf8(recorded.name);
        name.resize(std::min(name.size(), MaxStringLength));
        device.product = std::move(name);
        device.manufacturer = u"";
        device.serialNumber = u"";
        device.descriptor = recorded.descriptor;
        device.answer = SimAnswer::Silent;
    }
    // The recording is moved into one shared, immutable object that the scenario keeps.
    scenario.recording = std::make_shared<const Recording>(std::move(recording));
    assignDefaultPorts(scenario);
    return scenario;
}

} // namespace

std::optional<Scenario> parseScenario(std::string_view text, ScenarioError& error) {
    // The recording test comes first, so a recording is held to the recording limit inside
    // parseRecording rather than to MaxFileBytes.
    if (looksLikeRecording(text)) {
        auto recording = parseRecording(text, error);
        if (!recording) {
            return std::nullopt;
        }
        return scenarioOfRecording(std::move(*recording));
    }
    if (text.size() > MaxFileBytes) {
        error = {0, "the file is larger than " + std::to_string(MaxFileBytes) + " bytes"};
        return std::nullopt;
    }
    try {
        // Only std::bad_alloc is turned into an error; other exceptions pass to the caller.
        return Parser(error).parse(text);
    } catch (const std::bad_alloc&) {
        error = {0, "out of memory while reading the file"};
        return std::nullopt;
    }
}

std::optional<Scenario> loadScenarioFile(const std::string& path, ScenarioError& error) {
    // Binary mode keeps the bytes as stored; CR LF line ends are left for the line reader.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = {0, std::string("cannot open the file: ") + std::strerror(errno)};
        return std::nullopt;
    }
    // Up to one byte more than a recording may hold, to tell a file at the limit from one
    // beyond it; a scenario's own, smaller limit is checked once the kind of file is known.
    std::string text;
    std::vector<char> chunk(64 * 1024);
    std::size_t got = 0;
    // Reading stops at end of file, at a read error, or once the text exceeds the recording limit,
    // possibly by up to one chunk.
    while (text.size() <= recording_limits::MaxFileBytes &&
           (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        text.append(chunk.data(), got);
    }
    const bool failed = std::ferror(file) != 0;
    // errno is saved before fclose, which may change it.
    const int readError = errno;
    std::fclose(file);
    if (failed) {
        error = {0, std::string("cannot read the file: ") + std::strerror(readError)};
        return std::nullopt;
    }
    // An empty file still goes to parseScenario, which reports that it describes no device.
    return parseScenario(text, error);
}

} // namespace platform
