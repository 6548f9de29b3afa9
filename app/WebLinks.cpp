/*
 * Builds the addresses the program opens and hands them to the desktop. Fixed pages are the
 * maker's home address plus a path. A cover search passes its words through EncodeQueryValue,
 * which turns each code point into bytes that AppendByte escapes.
 */
#include "WebLinks.h"

#include "settings/Codepage.h"
#include "ui/Platform.h"

#include <QList>

namespace WebLinks {

QString MakerHome()
{
    return QString::fromLatin1(MakerSite);
}

QString ListerioDownload()
{
    return MakerHome() + QStringLiteral("/listerio");
}

QString NewsPage()
{
    return MakerHome() + QStringLiteral("/whatsnew.php");
}

namespace {

void AppendByte(QString& out, unsigned char byte)
{
    // These bytes pass unchanged; a space becomes "+", and any other byte a zero-padded uppercase
    // escape, so 0xE9 gives "%E9".
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '_' || byte == '.' || byte == '*';
    if (plain)
        out += QChar(byte);
    else if (byte == ' ')
        out += u'+';
    else
        out += QStringLiteral("%%1").arg(byte, 2, 16, QChar(u'0')).toUpper();
}

} // namespace

QString EncodeQueryValue(const QString& text)
{
    QString out;
    const QList<uint> codePoints = text.toUcs4();
    for (uint cp : codePoints) {
        // Without this bound the cast would drop high bits: 0x10041 would be sent as "A".
        if (cp < 0x10000) {
            if (const auto byte = Codepage::ToWindows1252(QChar(char16_t(cp)))) {
                AppendByte(out, *byte);
                continue;
            }
        }
        // The reference's own "&", "#" and ";" are escaped too: code point 20013 gives
        // "%26%2320013%3B".
        for (const char c : QStringLiteral("&#%1;").arg(cp).toLatin1())
            AppendByte(out, static_cast<unsigned char>(c));
    }
    return out;
}

QString CoverSearchAddress(const QString& words)
{
    // Only the words are encoded here; the tail is already escaped, and a second pass would turn
    // its "%" into "%25".
    return QString::fromLatin1(SearchEngine) + QStringLiteral("/custom?q=") +
           EncodeQueryValue(words + QStringLiteral(" caratula")) + QStringLiteral("&domains=") +
           QString::fromLatin1(MakerDomain) + QStringLiteral("&client=") + QString::fromLatin1(MakerClient) +
           QStringLiteral("&forid=1&ie=ISO-8859-1&oe=ISO-8859-1&cof="
                          "GALT%3A%23008000%3BGL%3A1%3BDIV%3A%23336699%3BVLC%3A663399%3BAH%3Acenter%3BBGC%3AFFFFFF"
                          "%3BLBGC%3A336699%3BALC%3A0000FF%3BLC%3A0000FF%3BT%3A000000%3BGFNT%3A0000FF%3BGIMP%"
                          "3A0000FF%3BFORID%3A1%3B&hl=es&sa=Search");
}

} // namespace WebLinks

void ShellOpen(const QString& url)
{
    Platform::OpenAddress(url);
}
