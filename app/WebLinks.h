// The program's web addresses, all in one place, the cover search address
// built from the words typed in the search box, and the handing of an
// address to the desktop.
#pragma once

#include <QString>

namespace WebLinks {

// Scheme and host of each site.
inline constexpr char SearchEngine[] = "https://www.google.com";
inline constexpr char MegaSearchSite[] = "https://megasearch.example.org";
inline constexpr char CDCoversSite[] = "https://cdcovers.example.org";
inline constexpr char MakerSite[] = "https://www.example.com";

// The maker's domain and advertising client, sent with every cover search.
inline constexpr char MakerDomain[] = "example.com";
inline constexpr char MakerClient[] = "pub-0000000000000000";

// Pages on the maker's site.
QString MakerHome();
QString ListerioDownload(); // "/listerio"
QString NewsPage();         // "/whatsnew.php"

// The cover search: the search engine's custom-search page for the typed
// words followed by " caratula". The words are form-encoded as Windows-1252
// bytes (the query says ie=ISO-8859-1), so "&", "#", "%", "+" or "=" in them
// cannot cut the query or add keys; a character Windows-1252 lacks is sent as
// a numeric character reference, as browsers do for such forms.
QString CoverSearchAddress(const QString& words);

// Form encoding of a query value as above.
QString EncodeQueryValue(const QString& text);

} // namespace WebLinks

// Hands an address to the desktop's default handler; fire and forget: the
// result is not looked at, and the program shows nothing of its own.
void ShellOpen(const QString& url);
