// Common: the program-wide pieces every unit shares.
//
//  - the settings file (ConfigFileName, ReadSetting, WriteSetting) and the
//    printed-jobs counter PrintedCount;
//  - the number rules that turn measurements into text and back, using the
//    user's decimal separator;
//
// Nothing here depends on widgets.
#pragma once

#include "base/Cases.h"
#include "base/Error.h" // what the settings raise

#include <QChar>
#include <QString>
#include <cstdint>

// ---------------------------------------------------------------------------
// Settings file

// Full path of the settings file, Config.dat: beside the program, or in the
// user's ~/.config/cubrix/ when the program's folder cannot be written and
// holds no Config.dat; empty until the main window is created.
extern QString ConfigFileName;

// The printed-jobs counter, loaded at start-up and stored under Datos/Total.
extern std::int32_t PrintedCount;

// The settings file's path for an executable folder: the folder with its
// trailing separator followed by "Config.dat".
QString ConfigFileNameFor(const QString& executableFolder);

// Reads a value of the settings file; the default when the file, the section
// or the key is missing. At most 2047 characters are returned.
QString ReadSetting(const QString& section, const QString& key, const QString& defaultValue);

// Stores a value in the settings file, creating file, section and key as
// needed. The value is on disk when the call returns. Raises
// "Unable to write to %s" when the file cannot be written.
void WriteSetting(const QString& section, const QString& key, const QString& value);

// ---------------------------------------------------------------------------
// Number rules

// The user's decimal and thousands separators. Taken from the regional
// settings by UpdateFormatSettings(); "." and "," when they cannot be read.
extern QChar DecimalSeparator;
extern QChar ThousandSeparator;

// Re-reads both separators from the user's current regional settings.
void UpdateFormatSettings();

// Sets both separators explicitly (tests, and the locale-change hook).
void SetFormatSeparators(QChar decimalSeparator, QChar thousandSeparator);

// Text-to-number rule: blanks, optional sign, digits with an optional decimal
// separator, optional exponent, blanks. False when the text is not accepted
// or the value does not fit.
bool TryStrToFloat(const QString& text, long double& value);

// As TryStrToFloat, raising "'%s' is not a valid floating point value" on
// failure.
long double StrToFloat(const QString& text);

// Number-to-text rule: 15 significant digits, fixed or exponent notation,
// never a thousands separator.
QString FloatToStr(long double value);

// Integer reading rule (decimal, or hexadecimal with $, x, X, 0x, 0X);
// gives the default when the text is not a 32-bit integer.
std::int32_t StrToIntDef(const QString& text, std::int32_t defaultValue);

// Integer writing rule: plain decimal digits.
QString IntToStr(std::int32_t value);

// Reads a measurement of a face (base/Cases) from section "Medidas" by the
// text-to-number rule. When the key is missing, the face's default is used as
// a number, whatever the decimal separator; a stored value must follow the
// rule.
long double ReadMeasurement(const TMeasurement& measurement);

// Stores a measurement in section "Medidas" by the number-to-text rule.
void WriteMeasurement(const TMeasurement& measurement, long double value);
