// The settings file: reads with defaults, case-insensitive names, quotes, the
// 2047-character limit, writes that keep the rest of the file, encodings,
// write errors, the file's place and its owner.
//
// CTest runs this suite a second time as an ordinary user (tests/as_user.sh),
// as the administrator passes every permission check.
#include "settings/Common.h"
#include "settings/IniFile.h"
#include "base/Platform.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The measurement of the table of cases with this key.
const TMeasurement& MeasurementOf(const QString& key)
{
    // Looks through the height and width of every face of every case. The loops use references and
    // pointers, so the result refers to the table's own entry, not to a copy.
    for (const TCase& c : Cases)
        for (const TFace& face : c.Faces)
            for (const TMeasurement* m : {&face.Height, &face.Width})
                if (CaseText(m->Key) == key)
                    return *m;
    // There is nothing to return for an unknown key, so a misspelt key in a test table ends the
    // whole run.
    qFatal("no measurement %s", qPrintable(key));
}

} // namespace

// The tests share the global ConfigFileName, the number separators and one temporary folder.
// init() resets the first two and removes the settings file, so that tests and rows do not depend
// on their order.
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void init();

    void reads_data();
    void reads();
    void missingFileGivesDefaults();
    void valueCutAt2047();
    void writes_data();
    void writes();
    void writeCreatesFileAndSections();
    void writeIsByteExactElsewhere();
    void encodings_data();
    void encodings();
    void nonLatinPathSurvives();
    void readOnlyFileFails();
    void missingFolderFails();
    void settingsFolder_data();
    void settingsFolder();
    void replacedFileKeepsOwner();
    void measurements_data();
    void measurements();
    void configFileName();
    void errorBoxText_data();
    void errorBoxText();

private:
    QString WriteFile(const QByteArray& bytes);
    QByteArray FileBytes() const;
    QTemporaryDir FDir;
};

// Qt Test calls this before each test function and before each row of a table. Some tests point
// ConfigFileName elsewhere or change the separators, and this undoes both.
void TestSettings::init()
{
    ConfigFileName = FDir.filePath(QStringLiteral("Config.dat"));
    // The starting state is no file at all. Tests of defaults and rows with a null file rely on
    // it.
    QFile::remove(ConfigFileName);
    SetFormatSeparators(u',', u'.');
}

QString TestSettings::WriteFile(const QByteArray& bytes)
{
    QFile f(ConfigFileName);
    // Makes a file left read-only writable again. If there is no file yet, the call fails without
    // harm and the open below creates it.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // QVERIFY leaves a function by a plain return, which does not fit one that returns a string,
    // so a fixture that cannot be written ends the run.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write fixture");
    f.write(bytes);
    return ConfigFileName;
}

QByteArray TestSettings::FileBytes() const
{
    QFile f(ConfigFileName);
    // The marker makes a missing file differ from an empty one in a comparison.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

void TestSettings::reads_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // Two sections with different keys, so a lookup that strays into the wrong section shows up.
    const QByteArray basic = "[Medidas]\r\nAltoFrontalCD=13,5\r\nEmpty=\r\n[Datos]\r\nTotal=7\r\n";
    QTest::newRow("value") << basic << "Medidas" << "AltoFrontalCD" << "13,5";
    QTest::newRow("other section") << basic << "Datos" << "Total" << "7";
    // The key is there, so its empty value counts and the default is not used.
    QTest::newRow("empty value, not default") << basic << "Medidas" << "Empty" << "";
    QTest::newRow("missing key") << basic << "Medidas" << "Nope" << "<default>";
    QTest::newRow("missing section") << basic << "Configuracion" << "Photoshop" << "<default>";
    QTest::newRow("key of other section") << basic << "Datos" << "AltoFrontalCD" << "<default>";
    QTest::newRow("case-insensitive names")
        << QByteArray("[medidas]\naltofrontalcd=11\n") << "Medidas" << "AltoFrontalCD" << "11";
    QTest::newRow("blanks around names and value")
        << QByteArray("[ Medidas ]\n  AltoFrontalCD  =  11,5  \n") << "Medidas" << "AltoFrontalCD" << "11,5";
    QTest::newRow("double quotes removed")
        << QByteArray("[Configuracion]\nPhotoshop=\"C:\\Program Files\\gimp.exe\"\n") << "Configuracion"
        << "Photoshop" << "C:\\Program Files\\gimp.exe";
    QTest::newRow("single quotes removed")
        << QByteArray("[Configuracion]\nCaratulas='/home/u/covers'\n") << "Configuracion" << "Caratulas"
        << "/home/u/covers";
    // Quotes come off only as a matching pair around the value.
    QTest::newRow("mismatched quotes kept")
        << QByteArray("[Configuracion]\nCaratulas=\"abc'\n") << "Configuracion" << "Caratulas" << "\"abc'";
    // A single quote is both the first and the last character of this value, so a check of the two
    // ends alone would wrongly take it for a pair.
    QTest::newRow("lone quote kept") << QByteArray("[S]\nK=\"\n") << "S" << "K" << "\"";
    QTest::newRow("backslashes and percent kept")
        << QByteArray("[S]\nK=C:\\a%20b\\%APPDATA%\n") << "S" << "K" << "C:\\a%20b\\%APPDATA%";
    // The line is split at its first equals sign; later ones belong to the value.
    QTest::newRow("equals sign in value") << QByteArray("[S]\nK=a=b\n") << "S" << "K" << "a=b";
    QTest::newRow("first of duplicate keys") << QByteArray("[S]\nK=1\nK=2\n") << "S" << "K" << "1";
    // If CR alone did not end a line, this file would be a single line and K would not be found.
    QTest::newRow("lone CR line ends") << QByteArray("[S]\rA=1\rK=2\r") << "S" << "K" << "2";
    QTest::newRow("no final line end") << QByteArray("[S]\nK=2") << "S" << "K" << "2";
    // The mark must be dropped before the first line is examined, or that line would not begin
    // with a bracket and the section would be missed.
    QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF[S]\nK=v\n") << "S" << "K" << "v";
}

void TestSettings::reads()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    WriteFile(file);
    // No fixture contains this default as a value, so getting it back proves that the key was not
    // found.
    QCOMPARE(ReadSetting(section, key, QStringLiteral("<default>")), expected);
}

void TestSettings::missingFileGivesDefaults()
{
    QCOMPARE(ReadSetting("Configuracion", "Caratulas", ""), QString());
    QCOMPARE(ReadSetting("Datos", "Total", "0"), QStringLiteral("0"));
    QVERIFY(!QFile::exists(ConfigFileName)); // a read never writes
}

void TestSettings::valueCutAt2047()
{
    // Longer than the limit: the first 2047 characters come back, and the rest is dropped without
    // an error.
    const QByteArray path(3000, 'p');
    WriteFile("[Configuracion]\nPhotoshop=" + path + "\n");
    const QString value = ReadSetting("Configuracion", "Photoshop", "");
    QCOMPARE(value.size(), 2047);
    QCOMPARE(value, QString(2047, u'p'));
}

void TestSettings::writes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // The replaced line keeps the key as the file spells it, but loses the blanks around the
    // equals sign.
    QTest::newRow("replace value, key keeps spelling")
        << QByteArray("[medidas]\r\naltofrontalcd = 1\r\n") << "Medidas" << "AltoFrontalCD" << "12"
        << QByteArray("[medidas]\r\naltofrontalcd=12\r\n");
    // The new key goes right after A=1, ahead of the blank line that separates the sections.
    QTest::newRow("add key after the section's last line")
        << QByteArray("; my notes\n[Medidas]\nA=1\n\n[Datos]\nTotal=3\n") << "Medidas" << "B" << "2"
        << QByteArray("; my notes\n[Medidas]\nA=1\nB=2\n\n[Datos]\nTotal=3\n");
    QTest::newRow("add section at the end")
        << QByteArray("[Medidas]\nA=1\n") << "Datos" << "Total" << "1"
        << QByteArray("[Medidas]\nA=1\n[Datos]\nTotal=1\n");
    // The unfinished last line is ended first, with the CR LF the file already uses; otherwise the
    // new section header would be joined to A=1.
    QTest::newRow("add section, no final line end")
        << QByteArray("[Medidas]\r\nA=1") << "Datos" << "Total" << "1"
        << QByteArray("[Medidas]\r\nA=1\r\n[Datos]\r\nTotal=1\r\n");
    // The file has no line end to copy, so LF is expected, on Windows too: the test changes the
    // expected line ends there only when there was no file.
    QTest::newRow("add key to empty section at end")
        << QByteArray("[Datos]") << "Datos" << "Total" << "0" << QByteArray("[Datos]\nTotal=0\n");
    QTest::newRow("unknown keys, comments and order kept")
        << QByteArray("# top\r\n[Configuracion]\r\nOther=x\r\nPhotoshop=old\r\n; tail\r\n")
        << "Configuracion" << "Photoshop" << "new"
        << QByteArray("# top\r\n[Configuracion]\r\nOther=x\r\nPhotoshop=new\r\n; tail\r\n");
    QTest::newRow("empty value written")
        << QByteArray("[S]\nK=v\n") << "S" << "K" << "" << QByteArray("[S]\nK=\n");
    // The byte E9 before a line end is not valid UTF-8, so the file counts as Windows-1252 and the
    // new letter is written as that same single byte.
    QTest::newRow("Windows-1252 file takes a value in Windows-1252")
        << QByteArray("[S]\nA=caf\xe9\n") << "S" << "K" << QString::fromUtf8("\u00e9")
        << QByteArray("[S]\nA=caf\xe9\nK=\xe9\n");
    // One line is valid only as Windows-1252 and another holds a UTF-8 letter. The new value goes
    // in as the two bytes C3 A9, while the comment keeps its lone E9.
    QTest::newRow("mixed file takes UTF-8, other lines as they were")
        << QByteArray("[S]\n; caf\xe9\nA=\xc3\xa1\nK=old\n") << "S" << "K" << QString::fromUtf8("\u00e9")
        << QByteArray("[S]\n; caf\xe9\nA=\xc3\xa1\nK=\xc3\xa9\n");
    // The null array means that no file exists before the write, unlike an empty file.
    QTest::newRow("value written as given, no quoting")
        << QByteArray() << "Configuracion" << "Photoshop" << "/opt/my editor/run \"x\""
        << QByteArray("[Configuracion]\nPhotoshop=/opt/my editor/run \"x\"\n");
}

void TestSettings::writes()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    if (!before.isNull())
        WriteFile(before);
    WriteSetting(section, key, value);
    QByteArray expected = after;
#ifdef Q_OS_WIN
    // A new file gets the platform's line ends, while the table spells them as LF. An existing
    // file keeps its own, so its row is compared as it stands.
    if (before.isNull())
        expected.replace("\n", "\r\n");
#endif
    QCOMPARE(FileBytes(), expected);
}

void TestSettings::writeCreatesFileAndSections()
{
    // The first write creates the file. Later ones add a key below the last key of its section, or
    // a new section at the end, so the file follows the order of the calls.
    WriteSetting("Configuracion", "Photoshop", "");
    WriteSetting("Configuracion", "Caratulas", "");
    WriteSetting("Medidas", "AltoFrontalCD", "12");
    WriteSetting("Medidas", "AnchoFrontalCD", "12");
    QByteArray expected("[Configuracion]\nPhotoshop=\nCaratulas=\n[Medidas]\nAltoFrontalCD=12\nAnchoFrontalCD=12\n");
#ifdef Q_OS_WIN
    expected.replace("\n", "\r\n");
#endif
    QCOMPARE(FileBytes(), expected);
    QCOMPARE(ReadSetting("medidas", "anchofrontalcd", "x"), QStringLiteral("12"));
}

void TestSettings::writeIsByteExactElsewhere()
{
    // Windows-1252 bytes, a BOM-less mixed file and odd lines stay untouched.
    const QByteArray before("[Configuracion]\r\nCaratulas=C:\\Car\xe1tulas\r\n  weird line\r\n[Datos]\r\nTotal=5\r\n");
    WriteFile(before);
    WriteSetting("Datos", "Total", "6");
    QByteArray expected = before;
    // This text occurs once in the fixture, so the expected file differs from the old one in a
    // single byte.
    expected.replace("Total=5", "Total=6");
    QCOMPARE(FileBytes(), expected);
    QCOMPARE(ReadSetting("Configuracion", "Caratulas", ""), QString::fromUtf8("C:\\Car\u00e1tulas"));
}

void TestSettings::encodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    // The same letter is stored as C3 A1 here and as E1 in the next row. A hex escape in a literal
    // runs on while hex digits follow, so the character after it must not be one: the t here ends
    // it.
    QTest::newRow("UTF-8") << QByteArray("[S]\nK=Car\xc3\xa1tulas\n") << QString::fromUtf8("Car\u00e1tulas");
    QTest::newRow("Windows-1252") << QByteArray("[S]\nK=Car\xe1tulas \x80\n") << QString::fromUtf8("Car\u00e1tulas \u20ac");
    // Windows-1252 assigns no character to 81. The byte is read as U+0081 instead of being
    // replaced or dropped.
    QTest::newRow("undefined 1252 byte") << QByteArray("[S]\nK=a\x81z\n") << QString::fromUtf8("a\u0081z");
    // Each line on its own: a stray Windows-1252 byte in a comment leaves a
    // UTF-8 path elsewhere intact.
    QTest::newRow("mixed lines") << QByteArray("[S]\n; caf\xe9 con leche\nK=/home/\xc3\xa1lbum \xe2\x82\xac\n")
                                 << QString::fromUtf8("/home/\u00e1lbum \u20ac");
}

void TestSettings::encodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    WriteFile(bytes);
    QCOMPARE(ReadSetting("S", "K", ""), expected);
    // A write elsewhere keeps the value and the file's bytes.
    WriteSetting("S", "Other", "1");
    QCOMPARE(ReadSetting("S", "K", ""), expected);
    // S is the only section and the fixtures end with a line end, so the new key lands after all
    // the old bytes.
    QVERIFY(FileBytes().startsWith(bytes));
}

void TestSettings::nonLatinPathSurvives()
{
    // A 1252 file that must take a character outside 1252 becomes UTF-8,
    // with every earlier value intact.
    WriteFile("[Configuracion]\nCaratulas=C:\\Car\xe1tulas\n");
    // Cyrillic and Chinese characters have no place in Windows-1252. The last letter exists in
    // both encodings, but with different bytes, so a mix-up between them would show.
    const QString path = QString::fromUtf8("/home/\u0434\u043e\u043c/\u5c01\u9762 \u00e9");
    WriteSetting("Configuracion", "Photoshop", path);
    QCOMPARE(ReadSetting("Configuracion", "Photoshop", ""), path);
    QCOMPARE(ReadSetting("Configuracion", "Caratulas", ""), QString::fromUtf8("C:\\Car\u00e1tulas"));
}

void TestSettings::readOnlyFileFails()
{
    WriteFile("[Datos]\nTotal=9\n");
    // The folder stays writable, so replacing the file through a temporary one would still be
    // possible. The write must be refused because of the file's own mode.
    QFile::setPermissions(ConfigFileName, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    try {
        WriteSetting("Datos", "Total", "0");
        QFAIL("no error raised");
    } catch (const EError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(ConfigFileName));
        // The message carries no full stop of its own; ErrorBoxText adds it for display.
        QCOMPARE(ErrorBoxText(e.Message()), e.Message() + u'.');
    }
    QCOMPARE(FileBytes(), QByteArray("[Datos]\nTotal=9\n"));
    // Windows does not delete a read-only file, and init() has to remove this one before the next
    // test.
    QFile::setPermissions(ConfigFileName, QFile::ReadOwner | QFile::WriteOwner);
}

void TestSettings::missingFolderFails()
{
    ConfigFileName = FDir.filePath(QStringLiteral("no/such/folder/Config.dat"));
    // Checks that the error is raised at all. The block below looks at its text, and would pass
    // unnoticed if nothing were thrown.
    QVERIFY_THROWS_EXCEPTION(EError, WriteSetting("Datos", "Total", "1"));
    try {
        WriteSetting("Datos", "Total", "1");
    } catch (const EError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(ConfigFileName));
    }
}

// Where Config.dat lives, for a program folder in each state.
void TestSettings::settingsFolder_data()
{
    QTest::addColumn<bool>("fileBeside");
    QTest::addColumn<bool>("fileWritable");
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<bool>("expectBeside");
    // With no file beside the program, the fileWritable column has no effect.
    QTest::newRow("unpacked copy, no file yet") << false << false << true << true;
    QTest::newRow("unpacked copy with its file") << true << true << true << true;
    // A read-only file beside the program is still the settings file: it is
    // read as usual, and a write reports the error.
    QTest::newRow("read-only file beside") << true << false << true << true;
    QTest::newRow("read-only file in a read-only folder") << true << false << false << true;
    // The one row where the program's folder is not used: nothing is there to read, and nothing
    // can be created there.
    QTest::newRow("installed program, no file beside") << false << false << false << false;
}

void TestSettings::settingsFolder()
{
    QFETCH(bool, fileBeside);
    QFETCH(bool, fileWritable);
    QFETCH(bool, folderWritable);
    QFETCH(bool, expectBeside);
#ifdef Q_OS_UNIX
    // A mode without write permission does not stop the administrator, so the folder would still
    // count as writable. The other row with a read-only folder has its file there, which settles
    // the place whatever the rights.
    if (!folderWritable && !fileBeside && ::geteuid() == 0)
        QSKIP("every folder is writable for the administrator; the run as an ordinary user checks this row");
#endif
    // The rows share one temporary folder, so each works in a subfolder named after itself.
    const QString row = FDir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    const QString program = row + QStringLiteral("/program");
    const QString home = row + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(program));
    const QString beside = program + QStringLiteral("/Config.dat");
    const auto rx = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup;
    // A failed check returns from the function at once, so the rights are restored by a guard that
    // runs on every way out. Without them, the temporary folder could not be emptied by an
    // ordinary user.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(program, rx | QFile::WriteOwner);
        QFile::setPermissions(beside, QFile::ReadOwner | QFile::WriteOwner);
    });
    if (fileBeside) {
        QFile f(beside);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Datos]\nTotal=7\n");
        // Closing writes out the buffered bytes before the mode changes and before the file is
        // read by name.
        f.close();
        if (!fileWritable)
            QFile::setPermissions(beside, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    // Done after the file is created, as an ordinary user could not create it in a read-only
    // folder.
    if (!folderWritable)
        QFile::setPermissions(program, rx);
    // Sends the fallback to a folder of this row, so the configuration of whoever runs the tests
    // is not touched.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
    Platform::SetExecutableFolderForTests(program);
    // Started under another name, the program's folder is the same.
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("cubrix-2.9-renamed"));
    const QString folder = Platform::SettingsFolder();
    // The name, the folder and the variable are put back before the first comparison, because a
    // failed one returns at once and would leave them set for later tests.
    QCoreApplication::setApplicationName(name);
    Platform::SetExecutableFolderForTests(QString());
    qunsetenv("XDG_CONFIG_HOME");

    if (expectBeside) {
        QCOMPARE(folder, program);
    } else {
        QCOMPARE(folder, home + QStringLiteral("/cubrix"));
        // The test made only the program's folder, so SettingsFolder must have created this one.
        QVERIFY(QFileInfo(folder).isDir());
    }
    if (fileBeside && !fileWritable) {
        // The lookup and the settings functions are tried together here: the file found is read as
        // usual, a write reports the error, and the old value is still there afterwards. init()
        // resets the name for the next row.
        ConfigFileName = ConfigFileNameFor(folder);
        QCOMPARE(ReadSetting("Datos", "Total", "0"), QStringLiteral("7"));
        try {
            WriteSetting("Datos", "Total", "0");
            QFAIL("no error raised");
        } catch (const EError& e) {
            QCOMPARE(e.Message(), QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(beside));
        }
        QCOMPARE(ReadSetting("Datos", "Total", "0"), QStringLiteral("7"));
    }
}

// A write replaces the file through a temporary one; the user's file stays
// the user's, with its mode.
void TestSettings::replacedFileKeepsOwner()
{
#ifndef Q_OS_UNIX
    QSKIP("owners and modes are kept the POSIX way");
#else
    WriteFile("[Datos]\nTotal=1\n");
    const QByteArray name = QFile::encodeName(ConfigFileName);
    // Read and write for the owner, read for the group, nothing for others. WriteFile leaves no
    // such mode, so a replacement that took a default mode would be noticed.
    QVERIFY(::chmod(name.constData(), 0640) == 0);
    // As the administrator, give the file to another user first (the one a
    // run with administrator rights must not take it from).
    const bool root = ::geteuid() == 0;
    if (root)
        QVERIFY(::chown(name.constData(), 65534, 65534) == 0);
    // The keyword is needed because stat is also the name of the function called below.
    struct stat before {};
    QVERIFY(::stat(name.constData(), &before) == 0);

    WriteSetting("Datos", "Total", "2");

    struct stat after {};
    QVERIFY(::stat(name.constData(), &after) == 0);
    QCOMPARE(ReadSetting("Datos", "Total", "0"), QStringLiteral("2"));
    // Rewriting the file in place would keep its inode, and the checks of mode and owner below
    // would then prove nothing about a replacement.
    QVERIFY(after.st_ino != before.st_ino); // really replaced
    // The mask keeps the permission, set-id and sticky bits and leaves out the file type.
    QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    // In such a run, a new file would belong to the same user anyway, so the owner check says
    // little. The note records that in the output.
    if (!root)
        qInfo("ran as an ordinary user: the file was already the writer's own");
#endif
}

void TestSettings::measurements_data()
{
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("expected"); // NaN: the conversion error
    QTest::addColumn<QString>("message");

    // NaN cannot be mistaken for a real measurement, and it is not equal even to itself, so the
    // test asks qIsNaN instead of comparing.
    const double err = qQNaN();
    QTest::newRow("missing key, comma") << QChar(u',') << QByteArray() << "AltoCompletaDVD" << 18.4 << "";
    // The default is a number, not text to be converted, so the choice of separator does not
    // affect it.
    QTest::newRow("missing key, point: default as a number")
        << QChar(u'.') << QByteArray("[Medidas]\n") << "AnchoTraseraCD" << 15.0 << "";
    QTest::newRow("stored, point") << QChar(u'.') << QByteArray("[Medidas]\nAltoFrontalCD=11.5\n")
                                   << "AltoFrontalCD" << 11.5 << "";
    QTest::newRow("stored with blanks") << QChar(u',') << QByteArray("[Medidas]\nAltoFrontalCD=  18,4  \n")
                                        << "AltoFrontalCD" << 18.4 << "";
    // With a comma as the decimal separator, the point is not accepted in its place: the value is
    // refused, not read as 184 or as 18.4.
    QTest::newRow("stored point, comma locale") << QChar(u',') << QByteArray("[Medidas]\nAltoFrontalCD=18.4\n")
                                                << "AltoFrontalCD" << err
                                                << "'18.4' is not a valid floating point value";
    // The default replaces a missing key, not an empty value, which fails to convert like any
    // other bad text.
    QTest::newRow("empty value does not fall back")
        << QChar(u',') << QByteArray("[Medidas]\nAltoFrontalCD=\n") << "AltoFrontalCD" << err
        << "'' is not a valid floating point value";
}

void TestSettings::measurements()
{
    QFETCH(QChar, separator);
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(double, expected);
    QFETCH(QString, message);
    // The other sign takes the second place, so the two separators differ. They must be set before
    // the measurement is read.
    SetFormatSeparators(separator, separator == u',' ? u'.' : u',');
    if (!file.isNull())
        WriteFile(file);
    if (qIsNaN(expected)) {
        try {
            ReadMeasurement(MeasurementOf(key));
            QFAIL("no error raised");
        } catch (const EError& e) {
            QCOMPARE(e.Message(), message);
        }
    } else {
        // The cast gives QCOMPARE two doubles, which it compares with a small relative tolerance
        // instead of bit by bit.
        QCOMPARE(static_cast<double>(ReadMeasurement(MeasurementOf(key))), expected);
    }
}

void TestSettings::configFileName()
{
    QCOMPARE(ConfigFileNameFor(QStringLiteral("/opt/cubrix")),
             QDir::toNativeSeparators(QStringLiteral("/opt/cubrix/Config.dat")));
    // A slash at the end of the folder must not be doubled in the file name.
    QCOMPARE(ConfigFileNameFor(QStringLiteral("/opt/cubrix/")),
             QDir::toNativeSeparators(QStringLiteral("/opt/cubrix/Config.dat")));
}

void TestSettings::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // A full stop is added after a letter or a quote. Text that ends in a closing parenthesis or
    // already has its full stop stays as it is, and so does empty text, which has no last
    // character to look at.
    QTest::newRow("letter") << "Unable to write to /x" << "Unable to write to /x.";
    QTest::newRow("closing parenthesis") << "Unknown picture file extension (.txt)"
                                         << "Unknown picture file extension (.txt)";
    QTest::newRow("full stop") << "Already." << "Already.";
    QTest::newRow("quote") << "'x' is not a valid floating point value"
                           << "'x' is not a valid floating point value.";
    QTest::newRow("empty") << "" << "";
}

void TestSettings::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorBoxText(message), shown);
}

// Runs with a core application and no GUI, so no display is needed. settingsFolder() uses that
// application's name.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
