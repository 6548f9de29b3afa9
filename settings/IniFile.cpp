#include "IniFile.h"

#include "Codepage.h"
#include "base/Error.h"
#include "base/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace {

// A settings file larger than this is not a settings file: it is not read
// (every value gives its default) and not rewritten.
constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

// One line of the file: its bytes as stored, its line ending ("", "\n",
// "\r\n", "\r") and its text.
struct TLine {
    QByteArray Bytes;
    QByteArray Ending;
    QString Text;
};

enum class TLineEncoding { Ascii, Utf8, Windows1252 };

// The text of one line: UTF-8 where its bytes are valid UTF-8, else
// Windows-1252.
QString DecodeLine(const QByteArray& bytes, TLineEncoding& encoding)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        encoding = TLineEncoding::Ascii;
        return QString::fromLatin1(bytes);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError()) {
        encoding = TLineEncoding::Utf8;
        return text;
    }
    encoding = TLineEncoding::Windows1252;
    text.resize(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = Codepage::FromWindows1252(static_cast<unsigned char>(bytes[i]));
    return text;
}

// The file split into lines, with what a write needs to know of it.
struct TIniText {
    QByteArray Bom;          // a UTF-8 byte order mark, kept as it was
    QList<TLine> Lines;
    QByteArray NewLine;      // the file's line ending, for lines a write adds
    bool Windows1252 = false; // its lines outside ASCII are Windows-1252 only
};

TIniText SplitLines(const QByteArray& bytes)
{
    TIniText file;
    qsizetype start = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        file.Bom = bytes.left(3);
        start = 3;
    }
    bool has1252 = false, hasUtf8 = false;
    auto add = [&](qsizetype end, qsizetype endingLength) {
        TLine line{bytes.mid(start, end - start), bytes.mid(end, endingLength), QString()};
        TLineEncoding encoding;
        line.Text = DecodeLine(line.Bytes, encoding);
        has1252 = has1252 || encoding == TLineEncoding::Windows1252;
        hasUtf8 = hasUtf8 || encoding == TLineEncoding::Utf8;
        if (file.NewLine.isEmpty() && line.Ending.endsWith('\n'))
            file.NewLine = line.Ending;
        file.Lines.append(std::move(line));
    };
    const qsizetype n = bytes.size();
    for (qsizetype i = start; i < n; ++i) {
        const char c = bytes[i];
        if (c == '\n' || c == '\r') {
            const qsizetype endingLength = c == '\r' && i + 1 < n && bytes[i + 1] == '\n' ? 2 : 1;
            add(i, endingLength);
            i += endingLength - 1;
            start = i + 1;
        }
    }
    if (start < n)
        add(n, 0);
    if (file.NewLine.isEmpty())
        file.NewLine = QByteArray(Platform::NewLine);
    file.Windows1252 = has1252 && !hasUtf8 && file.Bom.isEmpty();
    return file;
}

// A line the write makes, in the file's encoding where every character
// fits, else in UTF-8.
TLine MakeLine(const QString& text, const QByteArray& ending, bool windows1252)
{
    if (windows1252) {
        QByteArray bytes(text.size(), '\0');
        bool fits = true;
        for (qsizetype i = 0; i < text.size() && fits; ++i) {
            const auto byte = Codepage::ToWindows1252(text[i]);
            fits = byte.has_value();
            bytes[i] = static_cast<char>(byte.value_or(0));
        }
        if (fits)
            return {bytes, ending, text};
    }
    return {text.toUtf8(), ending, text};
}

// The section name when the line opens a section.
std::optional<QString> SectionName(const QString& line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(u'['))
        return std::nullopt;
    qsizetype close = t.indexOf(u']');
    if (close < 0)
        close = t.size();
    return t.mid(1, close - 1).trimmed();
}

// Splits a key line into key and value (both trimmed); a line without an
// equals sign is a key without value.
void SplitKeyLine(const QString& line, QString& key, QString& value)
{
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) {
        key = line.trimmed();
        value.clear();
    } else {
        key = line.left(eq).trimmed();
        value = line.mid(eq + 1).trimmed();
    }
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Reads the whole file. Nothing when it is missing, unreadable or too large.
std::optional<QByteArray> ReadFileBytes(const QString& fileName)
{
    if (fileName.isEmpty())
        return std::nullopt;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() > MaxFileSize)
        return std::nullopt;
    return file.read(MaxFileSize + 1);
}

[[noreturn]] void RaiseWriteError(const QString& fileName)
{
    throw EError(QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(fileName)));
}

} // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

std::optional<QString> TIniFile::FindValue(const QByteArray& bytes, const QString& section, const QString& key)
{
    bool inSection = false;
    bool sectionSeen = false;
    for (const TLine& line : SplitLines(bytes).Lines) {
        if (auto name = SectionName(line.Text)) {
            if (sectionSeen && inSection)
                return std::nullopt; // only the first section of that name counts
            inSection = SameName(*name, section);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        if (!inSection || line.Text.trimmed().isEmpty())
            continue;
        QString k, v;
        SplitKeyLine(line.Text, k, v);
        if (!SameName(k, key))
            continue;
        if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
            v = v.mid(1, v.size() - 2);
        return v.left(MaxValueLength);
    }
    return std::nullopt;
}

QByteArray TIniFile::SetValue(const QByteArray& bytes, const QString& section, const QString& key,
                              const QString& value)
{
    TIniText file = SplitLines(bytes);
    QList<TLine>& lines = file.Lines;
    const TLine entry = MakeLine(key + u'=' + value, file.NewLine, file.Windows1252);

    qsizetype sectionLine = -1; // the first section of that name
    qsizetype lastContent = -1; // its last non-blank line
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (auto name = SectionName(lines[i].Text)) {
            if (sectionLine >= 0)
                break;
            if (SameName(*name, section)) {
                sectionLine = i;
                lastContent = i;
            }
            continue;
        }
        if (sectionLine < 0 || lines[i].Text.trimmed().isEmpty())
            continue;
        lastContent = i;
        QString k, v;
        SplitKeyLine(lines[i].Text, k, v);
        if (SameName(k, key)) {
            // The key keeps its spelling and the line its ending.
            lines[i] = MakeLine(k + u'=' + value, lines[i].Ending, file.Windows1252);
            sectionLine = -2; // done
            break;
        }
    }

    if (sectionLine >= 0) {
        // Section present, key missing: the key goes after the section's
        // last line that is not blank.
        if (lines[lastContent].Ending.isEmpty())
            lines[lastContent].Ending = file.NewLine;
        lines.insert(lastContent + 1, entry);
    } else if (sectionLine == -1) {
        if (!lines.isEmpty() && lines.back().Ending.isEmpty())
            lines.back().Ending = file.NewLine;
        lines.append(MakeLine(u'[' + section + u']', file.NewLine, file.Windows1252));
        lines.append(entry);
    }

    QByteArray out = file.Bom;
    out.reserve(bytes.size() + entry.Bytes.size() + section.size() + 8);
    for (const TLine& line : lines)
        out += line.Bytes + line.Ending;
    return out;
}

QByteArray TIniFile::RemoveSection(const QByteArray& bytes, const QString& section)
{
    // Every section of that name goes, from its heading up to the next
    // section's; everything else stays byte for byte.
    const TIniText file = SplitLines(bytes);
    QByteArray out = file.Bom;
    out.reserve(bytes.size());
    bool removing = false;
    for (const TLine& line : file.Lines) {
        if (auto name = SectionName(line.Text))
            removing = SameName(*name, section);
        if (!removing)
            out += line.Bytes + line.Ending;
    }
    return out;
}

bool TIniFile::HasSection(const QByteArray& bytes, const QString& section)
{
    for (const TLine& line : SplitLines(bytes).Lines)
        if (auto name = SectionName(line.Text); name && SameName(*name, section))
            return true;
    return false;
}

std::optional<QString> TIniFile::Value(const QString& section, const QString& key) const
{
    const auto bytes = ReadFileBytes(FFileName);
    if (!bytes)
        return std::nullopt;
    return FindValue(*bytes, section, key);
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    return Value(section, key).value_or(defaultValue);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) const
{
    // A line break would split the entry and could forge other keys.
    for (const QString* part : {&section, &key, &value})
        if (part->contains(u'\n') || part->contains(u'\r'))
            RaiseWriteError(FFileName);
    Rewrite([&](const QByteArray& bytes) { return SetValue(bytes, section, key, value); });
}

void TIniFile::EraseSection(const QString& section) const
{
    const auto bytes = ReadFileBytes(FFileName);
    if (!bytes || !HasSection(*bytes, section))
        return;
    Rewrite([&](const QByteArray& bytes) { return RemoveSection(bytes, section); });
}

void TIniFile::Rewrite(const std::function<QByteArray(const QByteArray&)>& change) const
{
    if (FFileName.isEmpty())
        RaiseWriteError(FFileName);

    QByteArray bytes;
    const QFileInfo info(FFileName);
    if (info.exists()) {
        // A file we may not change is refused before anything is written;
        // renaming a new file over it would otherwise succeed behind the
        // user's back. A file without any write permission counts as
        // read-only even for the administrator, as a read-only file does on
        // Windows.
        const auto writeBits = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        if (!info.isFile() || !info.isWritable() || !(info.permissions() & writeBits))
            RaiseWriteError(FFileName);
        const auto stored = ReadFileBytes(FFileName);
        if (!stored)
            RaiseWriteError(FFileName);
        bytes = *stored;
    }

    const QByteArray updated = change(bytes);
    QSaveFile file(FFileName);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        RaiseWriteError(FFileName);
    // The new file takes the old one's place with its owner, group and mode,
    // so a write made with the administrator's rights does not take the
    // user's own file away from them.
    if (info.exists())
        Platform::KeepOwnership(file.handle(), FFileName);
    if (file.write(updated) != updated.size() || !file.commit())
        RaiseWriteError(FFileName);
}
