// TIniFile: one read or one write of a profile (INI) file, with the
// behaviour desktop users know from Windows profile files:
//
//  - "[Section]" lines open sections, "Key=Value" lines hold values;
//  - section and key names match without regard to letter case (and without
//    the blanks around them);
//  - a value in matching single or double quotes is read without them;
//  - a value read is cut at 2047 characters;
//  - a write creates the file, the section or the key when missing, and
//    changes nothing else of the file: comments, unknown keys, order, blank
//    lines and line endings stay as they were;
//  - a write is on disk when the call returns and never leaves a half-written
//    file behind (it goes to a temporary file that then replaces the old one).
//
// Each line is read on its own: as UTF-8 where its bytes are valid UTF-8,
// else as Windows-1252, so one stray byte in a comment cannot garble the
// rest of the file. A write puts back every line it does not change as its
// original bytes. The line it writes is Windows-1252 in a file whose other
// lines are Windows-1252 (as long as every character fits), else UTF-8.
// A replaced file keeps its owner, group and mode.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class TIniFile {
public:
    static constexpr int MaxValueLength = 2047;

    explicit TIniFile(QString fileName);

    const QString& FileName() const { return FFileName; }

    // The stored value, or nothing when the file, section or key is missing.
    std::optional<QString> Value(const QString& section, const QString& key) const;

    // ReadString: the stored value, or the default when missing.
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;

    // WriteString: raises EError("Unable to write to <file>") on failure.
    void WriteString(const QString& section, const QString& key, const QString& value) const;

    // EraseSection: removes every section of that name with all its lines,
    // as Windows does for a section written with no key. Nothing is written
    // when there is no such section; raises as WriteString otherwise.
    void EraseSection(const QString& section) const;

    // The pure operations behind the calls, on the file's bytes.
    static std::optional<QString> FindValue(const QByteArray& bytes, const QString& section, const QString& key);
    static QByteArray SetValue(const QByteArray& bytes, const QString& section, const QString& key,
                               const QString& value);
    static QByteArray RemoveSection(const QByteArray& bytes, const QString& section);
    static bool HasSection(const QByteArray& bytes, const QString& section);

private:
    // Writes the file anew with change made to its bytes (none for a new
    // file), in the safe way every write goes.
    void Rewrite(const std::function<QByteArray(const QByteArray&)>& change) const;

    QString FFileName;
};
