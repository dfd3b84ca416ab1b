/*
 * Turns 64-byte input reports into space-separated hex report text and reads each configuration
 * field back out of that text by its data index, so the terminal view, the read-back into the
 * controls and both verifications all work from one string. List fields map to a selected index
 * one below their byte. Switches map to index 0 for a nonzero byte and to index 1 for zero. The
 * frequency maps to its code unchanged.
 */
#include "locator/LocatorAnswer.h"

#include "locator/LocatorFields.h"
#include "locator/LocatorReport.h"
#include "platform/base/Convert.h"

#include <optional>

namespace {

// A field's two characters in the report text: data byte k stands at offset 3k.
std::string fieldText(const std::string& Str, int dataIndex) {
    // Each earlier byte took two digits and a space, so data index 5 starts at offset 15.
    return Str.substr(static_cast<std::size_t>(3 * dataIndex), 2);
}
// Hexadecimal digits as a number, in the tool's one conversion ("$" marks hexadecimal).
int hexValue(const std::string& digits) {
    std::string text("$");
    text += digits;
    // A text that does not convert raises EConvertError, which valueOf catches.
    return StrToInt(text);
}
int fieldValue(const std::string& Str, int dataIndex) {
    return hexValue(fieldText(Str, dataIndex));
}
int locationIdValue(const std::string& Str) {
    // The high digits come first: "0F" and "A0" join to "0FA0", which is 4000.
    std::string digits = fieldText(Str, fldLocationIDHigh);
    digits += fieldText(Str, fldLocationIDLow);
    return hexValue(digits);
}

int onOffIndex(int value) {
    return value == 0 ? 1 : 0;
}

// A conversion's value, or none where the text does not convert.
std::optional<int> valueOf(int (*convert)(const std::string&), const std::string& text) {
    try {
        // None equals no int, so a comparison against a failed conversion always counts as a
        // difference.
        return convert(text);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}
int decimalValue(const std::string& text) {
    return StrToInt(text);
}

std::string hexPair(std::uint8_t value) {
    return IntToHex(value, 2);
}

} // namespace

std::vector<std::string> ReportBlockLines(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines;
    for (std::size_t line = 0; line < 8; ++line) {
        std::string text = ">";
        // There are always eight lines covering 64 bytes; with size 10 the second line shows bytes
        // 8 and 9, then six "--".
        for (std::size_t k = 8 * line; k < 8 * line + 8; ++k) {
            text += ' ';
            text += k < size ? hexPair(data[k]) : "--";
        }
        lines.push_back(std::move(text));
    }
    return lines;
}

std::string ReportText(const std::uint8_t* data) {
    std::string text;
    for (std::size_t k = 0; k < kReportDataBytes; ++k) {
        const std::uint8_t byte = data[k];
        if (!text.empty())
            text += ' ';
        text += hexPair(byte);
    }
    return text;
}

TLocatorSelection SelectionFromReportText(const std::string& Str) {
    TLocatorSelection s;
    // List values start at 1: byte 0x01 selects item 0, and byte 0 gives -1, nothing selected.
    s.OEM1 = fieldValue(Str, fldOEM1) - 1;
    s.OEM2 = fieldValue(Str, fldOEM2) - 1;
    s.LocationID = std::to_string(locationIdValue(Str));
    s.CustMsgCounts = fieldValue(Str, fldCustMsgCounts) - 1;
    s.CustMsgPeriod = fieldValue(Str, fldCustMsgPeriod) - 1;
    s.LocationStatus = onOffIndex(fieldValue(Str, fldLocationStatus));
    s.LocationStatusPolling = fieldValue(Str, fldLocationStatusPolling) - 1;
    s.LocationStatusMsgCounts = fieldValue(Str, fldLocationStatusMsgCounts) - 1;
    s.EnableCustMsgAntenna = onOffIndex(fieldValue(Str, fldEnableCustMsgAntenna));
    s.CustMsgPower = fieldValue(Str, fldCustMsgPower) - 1;
    s.TransmitLowBatFFM = onOffIndex(fieldValue(Str, fldTransmitLowBatFFM));
    s.Frequency = fieldValue(Str, fldFrequency);
    s.LowBatFreeMsg = fieldValue(Str, fldLowBatFreeMsg) - 1;
    // The extended bytes keep the report's two hex digits, the text the edit boxes take.
    s.Ext1 = fieldText(Str, fldExt1);
    s.Ext2 = fieldText(Str, fldExt2);
    return s;
}

std::vector<int> DifferingFields(const std::string& Str, const TLocatorSelection& controls) {
    // These checks use the same mappings as SelectionFromReportText, so a selection built from an
    // answer shows no difference against that answer.
    const auto listIs = [&Str](int selected, int dataIndex) {
        return selected == fieldValue(Str, dataIndex) - 1;
    };
    const auto switchIs = [&Str](int selected, int dataIndex) {
        return selected == onOffIndex(fieldValue(Str, dataIndex));
    };
    const auto extIs = [&Str](const std::string& text, int dataIndex) {
        return valueOf(hexValue, text) == fieldValue(Str, dataIndex);
    };
    // In field order, as LocatorFields() lists them.
    const bool same[kLocatorFieldCount] = {
        listIs(controls.OEM1, fldOEM1),
        listIs(controls.OEM2, fldOEM2),
        valueOf(decimalValue, controls.LocationID) == locationIdValue(Str),
        listIs(controls.CustMsgCounts, fldCustMsgCounts),
        listIs(controls.CustMsgPeriod, fldCustMsgPeriod),
        switchIs(controls.LocationStatus, fldLocationStatus),
        listIs(controls.LocationStatusPolling, fldLocationStatusPolling),
        listIs(controls.LocationStatusMsgCounts, fldLocationStatusMsgCounts),
        switchIs(controls.EnableCustMsgAntenna, fldEnableCustMsgAntenna),
        listIs(controls.CustMsgPower, fldCustMsgPower),
        switchIs(controls.TransmitLowBatFFM, fldTransmitLowBatFFM),
        controls.Frequency == fieldValue(Str, fldFrequency),
        listIs(controls.LowBatFreeMsg, fldLowBatFreeMsg),
        extIs(controls.Ext1, fldExt1),
        extIs(controls.Ext2, fldExt2),
    };
    // The pushed indices are positions in same, which match LocatorFields() only while both keep
    // the same order and count.
    std::vector<int> differing;
    for (int field = 0; field < kLocatorFieldCount; ++field)
        if (!same[field])
            differing.push_back(field);
    return differing;
}

std::vector<std::string> CompareLocatorUIValues(const std::string& Str,
                                                const TLocatorSelection& controls) {
    std::vector<std::string> failed;
    for (const int field : DifferingFields(Str, controls))
        failed.emplace_back(LocatorFields()[field].CompareLine);
    return failed;
}

TLocatorSelection SelectionFromConfig(const TLocatorConfig& config) {
    // Encoding onto initialized data and going through the report text gives exactly the selection
    // that a read-back of the same configuration would give.
    TReport report;
    InitHidData(report.Data);
    EncodeLocatorConfig(config, report);
    return SelectionFromReportText(ReportText(report.Data));
}

std::optional<std::string> LocatorAnswerText(const std::uint8_t* data, std::size_t size) {
    // fieldText and decodedAnswer read up to byte 63, which a shorter report does not carry.
    if (size < kReportDataBytes)
        return std::nullopt;
    return ReportText(data);
}

bool MatchesFactoryDefaults(const std::string& Str) {
    TReport defaults;
    EncodeLocatorConfig(kFactoryDefaults, defaults);
    // Compares digit pairs as text for every data index from fldOEM1 through fldExt2, so each byte
    // must equal the encoded default exactly; a switch read as 2 fails where the default is 0.
    for (int field = fldOEM1; field <= fldExt2; ++field)
        if (fieldText(Str, field) != hexPair(defaults.Data[field]))
            return false;
    return true;
}

TLocatorConfig decodedAnswer(const std::string& Str) {
    std::uint8_t data[kReportDataBytes] = {};
    for (std::size_t k = 0; k < kReportDataBytes; ++k)
        data[k] = static_cast<std::uint8_t>(hexValue(Str.substr(3 * k, 2)));
    return DecodeLocatorConfig(data);
}

std::string mismatchText(const std::vector<int>& fields, const TLocatorConfig& expected,
                         const TLocatorConfig& read, const char* expectedVerb) {
    std::string text;
    // Values appear in the window's forms, e.g. "Frequency: wrote 915 FHSS, read 920 Single" with
    // the verb "wrote".
    for (const int field : fields)
        text += std::string(text.empty() ? "" : "; ") + LocatorFields()[field].Name + ": " +
                expectedVerb + " " + FieldText(expected, field) + ", read " +
                FieldText(read, field);
    return text;
}
