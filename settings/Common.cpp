#include "Common.h"

#include "IniFile.h"
#include "base/Platform.h"

#include <QDir>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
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

// The text of a number, read from left to right.
class TNumberText {
public:
    explicit TNumberText(const QString& text) : FText(text) {}

    bool AtEnd() const { return FPos == FText.size(); }

    void SkipBlanks()
    {
        while (!AtEnd() && FText[FPos] == u' ')
            ++FPos;
    }

    // Takes c when it comes next.
    bool Take(QChar c)
    {
        if (AtEnd() || FText[FPos] != c)
            return false;
        ++FPos;
        return true;
    }

    // An optional sign: true for a minus.
    bool Minus()
    {
        if (Take(u'-'))
            return true;
        Take(u'+');
        return false;
    }

    // The digit that comes next, taken; nothing when no digit comes.
    std::optional<int> Digit()
    {
        if (AtEnd() || FText[FPos] < u'0' || FText[FPos] > u'9')
            return std::nullopt;
        return FText[FPos++].unicode() - u'0';
    }

private:
    const QString& FText;
    qsizetype FPos = 0;
};

// Digits with an optional decimal separator among them, collected as plain
// ASCII for the conversion ('.' for the separator).
struct TMantissa {
    std::string Text;
    int IntegerDigits = 0; // before the separator
};

// The mantissa; nothing when there is neither a digit nor a separator.
std::optional<TMantissa> ReadMantissa(TNumberText& text)
{
    TMantissa m;
    while (const std::optional<int> d = text.Digit()) {
        m.Text += static_cast<char>('0' + *d);
        ++m.IntegerDigits;
    }
    if (text.Take(DecimalSeparator)) {
        m.Text += '.';
        while (const std::optional<int> d = text.Digit())
            m.Text += static_cast<char>('0' + *d);
    }
    if (m.Text.empty())
        return std::nullopt;
    return m;
}

// The exponent after 'e' or 'E'; none, or one without digits, is 0. Its
// value is kept saturated so that a long run of digits cannot overflow.
long ReadExponent(TNumberText& text)
{
    if (!text.Take(u'e') && !text.Take(u'E'))
        return 0;
    const bool minus = text.Minus();
    long exponent = 0;
    while (const std::optional<int> d = text.Digit())
        exponent = std::min(exponent * 10 + *d, 1000000L);
    return minus ? -exponent : exponent;
}

// Where the first significant digit stands: value = 0.d... x 10^magnitude.
// Nothing when every digit is 0.
std::optional<long> Magnitude(const TMantissa& m, long exponent)
{
    long lead = 0; // zeros before the first significant digit
    for (char c : m.Text) {
        if (c == '.')
            continue;
        if (c != '0')
            return m.IntegerDigits - lead + exponent;
        ++lead;
    }
    return std::nullopt;
}

// The mantissa times 10^exponent, converted; nothing when it is too large.
std::optional<long double> Convert(const TMantissa& m, long exponent, long magnitude)
{
    std::string digits = m.Text;
    if (digits.front() == '.')
        digits.insert(digits.begin(), '0');
    if (digits.back() == '.')
        digits += '0';
    digits += 'e';
    digits += std::to_string(exponent);

    long double result = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    if (end != digits.data() + digits.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        if (magnitude > 0)
            return std::nullopt;
        result = 0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    if (!std::isfinite(result))
        return std::nullopt;
    return result;
}

// The value of the sign, mantissa and exponent; nothing when it does not
// fit. Zero, and a value too small to tell from it, are 0 whatever the sign.
std::optional<long double> ValueOf(bool minus, const TMantissa& m, long exponent)
{
    const std::optional<long> magnitude = Magnitude(m, exponent);
    if (!magnitude)
        return 0.0L;
    if (*magnitude > std::numeric_limits<long double>::max_exponent10 + 1)
        return std::nullopt;
    if (*magnitude < std::numeric_limits<long double>::min_exponent10 - 30)
        return 0.0L;
    const std::optional<long double> result = Convert(m, exponent, *magnitude);
    if (!result)
        return std::nullopt;
    return minus ? -*result : *result;
}

} // namespace

bool TryStrToFloat(const QString& text, long double& value)
{
    TNumberText number(text);
    number.SkipBlanks();
    const bool minus = number.Minus();
    const std::optional<TMantissa> mantissa = ReadMantissa(number);
    if (!mantissa)
        return false;
    const long exponent = ReadExponent(number);
    number.SkipBlanks();
    if (!number.AtEnd())
        return false;
    const std::optional<long double> result = ValueOf(minus, *mantissa, exponent);
    if (!result)
        return false;
    value = *result;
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

