#include "Common.h"

#include "IniFile.h"
#include "Platform.h"

#include <QDir>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

// ---------------------------------------------------------------------------
// Settings file

QString ConfigFileName;
std::int32_t PrintedCount = 0;

QString ConfigFileNameFor(const QString& executableFolder)
{
    QString folder = QDir::toNativeSeparators(executableFolder);
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder + QStringLiteral("Config.dat");
}

QString ReadSetting(const QString& section, const QString& key, const QString& defaultValue)
{
    return TIniFile(ConfigFileName).ReadString(section, key, defaultValue);
}

void WriteSetting(const QString& section, const QString& key, const QString& value)
{
    TIniFile(ConfigFileName).WriteString(section, key, value);
}

// ---------------------------------------------------------------------------
// Number rules

QChar DecimalSeparator = u'.';
QChar ThousandSeparator = u',';

void UpdateFormatSettings()
{
    SetFormatSeparators(Platform::LocaleDecimalSeparator(), Platform::LocaleThousandSeparator());
}

void SetFormatSeparators(QChar decimalSeparator, QChar thousandSeparator)
{
    DecimalSeparator = decimalSeparator;
    ThousandSeparator = thousandSeparator;
}

namespace {

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

bool TryStrToFloat(const QString& text, long double& value)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    // Mantissa, collected as plain ASCII for the conversion.
    std::string digits;
    int intDigits = 0, fracDigits = 0;
    bool separator = false;
    while (i < n && IsDigit(text[i])) {
        digits += static_cast<char>(text[i++].unicode());
        ++intDigits;
    }
    if (i < n && text[i] == DecimalSeparator) {
        separator = true;
        ++i;
        digits += '.';
        while (i < n && IsDigit(text[i])) {
            digits += static_cast<char>(text[i++].unicode());
            ++fracDigits;
        }
    }
    if (intDigits == 0 && fracDigits == 0 && !separator)
        return false;

    // Exponent; no digits count as 0. Its value is kept saturated so that a
    // long run of digits cannot overflow.
    long exponent = 0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == u'+' || text[i] == u'-')) {
            expNegative = text[i] == u'-';
            ++i;
        }
        while (i < n && IsDigit(text[i])) {
            exponent = std::min(exponent * 10 + (text[i++].unicode() - u'0'), 1000000L);
        }
        if (expNegative)
            exponent = -exponent;
    }
    while (i < n && text[i] == u' ')
        ++i;
    if (i != n)
        return false;

    // Where the first significant digit stands: value = 0.d... x 10^magnitude.
    long magnitude = 0;
    {
        long pos = 0; // digits before the first significant one, counted from the point
        bool found = false;
        long lead = 0;
        for (char c : digits) {
            if (c == '.')
                continue;
            if (c != '0') {
                found = true;
                break;
            }
            ++lead;
        }
        if (!found) {
            value = 0;
            return true;
        }
        pos = intDigits - lead;
        magnitude = pos + exponent;
    }
    if (magnitude > std::numeric_limits<long double>::max_exponent10 + 1)
        return false; // too large
    if (magnitude < std::numeric_limits<long double>::min_exponent10 - 30) {
        value = 0; // too small to tell from zero
        return true;
    }

    if (digits.front() == '.')
        digits.insert(digits.begin(), '0');
    if (digits.back() == '.')
        digits += '0';
    digits += 'e';
    digits += std::to_string(exponent);

    long double result = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    if (end != digits.data() + digits.size())
        return false;
    if (ec == std::errc::result_out_of_range) {
        if (magnitude > 0)
            return false;
        result = 0;
    } else if (ec != std::errc()) {
        return false;
    }
    if (!std::isfinite(result))
        return false;
    value = negative ? -result : result;
    return true;
}

long double StrToFloat(const QString& text)
{
    long double value = 0;
    if (!TryStrToFloat(text, value))
        throw EError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return value;
}

QString FloatToStr(long double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (value == 0)
        return QStringLiteral("0");

    // d.dddddddddddddde+X: 15 significant digits, correctly rounded.
    char buffer[64];
    const auto res = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                   std::chars_format::scientific, 14);
    const std::string sci(buffer, res.ptr);
    const auto ePos = sci.find('e');
    std::string digits = sci.substr(0, 1) + sci.substr(2, ePos - 2);
    const int e = std::stoi(sci.substr(ePos + 1)) + 1; // value = 0.d1d2... x 10^e
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    QString out;
    if (value < 0)
        out += u'-';
    const int k = static_cast<int>(digits.size());
    if (e >= -3 && e <= 15) {
        if (e <= 0) {
            out += u'0';
            out += DecimalSeparator;
            out += QString(-e, u'0');
            out += QString::fromLatin1(digits.data(), k);
        } else {
            const int intCount = e;
            for (int j = 0; j < intCount; ++j)
                out += j < k ? QChar(digits[j]) : QChar(u'0');
            if (k > intCount) {
                out += DecimalSeparator;
                out += QString::fromLatin1(digits.data() + intCount, k - intCount);
            }
        }
    } else {
        out += QChar(digits[0]);
        if (k > 1) {
            out += DecimalSeparator;
            out += QString::fromLatin1(digits.data() + 1, k - 1);
        }
        out += u'E';
        out += QString::number(e - 1);
    }
    return out;
}

std::int32_t StrToIntDef(const QString& text, std::int32_t defaultValue)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    if (i == n)
        return defaultValue;

    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return defaultValue;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        if (magnitude > 0xFFFFFFFFull)
            return defaultValue;
    }
    if (hex) {
        // A hexadecimal text gives the 32 bits it spells.
        const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
        return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(bits)) : bits;
    }
    if (negative) {
        if (magnitude > 2147483648ull)
            return defaultValue;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > 2147483647ull)
        return defaultValue;
    return static_cast<std::int32_t>(magnitude);
}

QString IntToStr(std::int32_t value)
{
    return QString::number(value);
}

// ---------------------------------------------------------------------------
// Measurements

namespace {
const QString SectionMeasurements = QStringLiteral("Medidas");
}

long double ReadMeasurement(const TMeasurement& measurement)
{
    const QString key = CaseText(measurement.Key);
    const auto stored = TIniFile(ConfigFileName).Value(SectionMeasurements, key);
    if (!stored)
        return measurement.Default;
    return StrToFloat(*stored);
}

void WriteMeasurement(const TMeasurement& measurement, long double value)
{
    WriteSetting(SectionMeasurements, CaseText(measurement.Key), FloatToStr(value));
}

// ---------------------------------------------------------------------------
// Desktop

void ShellOpen(const QString& url)
{
    Platform::OpenAddress(url); // fire and forget: the result is not looked at
}
