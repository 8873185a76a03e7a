/*
 * Turns the status and body of a failed HTTP reply into the one message its error carries. The
 * body is tried in a fixed order: first as the service's error envelope, then as an HTML page, and
 * last by the rule the caller chose for other bodies. From a page only the title is kept, found by
 * a byte search instead of a parser, then decoded, cleaned and shortened. A status phrase from a
 * fixed table stands in where the body gives no usable text.
 */
#include "errorreply.h"

#include "services/apiresponses.h"

#include <QCoreApplication>
#include <QHash>

#include <array>
#include <optional>

namespace corvex::errorreply {
namespace {

// A title past this is cut: the message is one line in the popover and on a terminal.
constexpr qsizetype maxTitleLength = 160;

bool isHtmlSpace(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f';
}

// Whether the body is an HTML document, judged by its first tag as browsers judge a reply of unknown type.
bool isHtmlPage(QByteArrayView body)
{
    // The UTF-8 byte order mark goes first, since it would hide both the white space and the tag
    // behind it.
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.sliced(3);
    while (!body.isEmpty() && isHtmlSpace(body.front()))
        body = body.sliced(1);
    static constexpr std::array<const char*, 17> openings = {
        "<!doctype html", "<html",  "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table", "<a",
        "<style",         "<title", "<b",    "<body",   "<br",     "<p",  "<!--"};
    for (const char* opening : openings) {
        const qsizetype length = qsizetype(qstrlen(opening));
        // The byte after the opening must end the tag's name, so "<article>" does not pass as
        // "<a". Asking for more than `length` bytes also keeps body[length] inside the body.
        if (body.size() > length && qstrnicmp(body.data(), opening, size_t(length)) == 0 &&
            (body[length] == '>' || isHtmlSpace(body[length])))
            return true;
    }
    return false;
}

// The character an entity reference names ("amp", "#233", "#xE9"), for the few that titles use.
std::optional<QString> entity(QStringView name)
{
    static const QHash<QString, QString> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},  {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},   {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")}, {QStringLiteral("nbsp"), QStringLiteral("\u00A0")},
    };
    if (!name.startsWith(u'#')) {
        const auto found = named.constFind(name.toString());
        return found == named.cend() ? std::nullopt : std::optional<QString>(*found);
    }
    const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
    bool ok = false;
    // "#xE9" is read as E9 in base 16 and "#233" as base 10, both giving 233. A bare "#" or "#x"
    // leaves no digits, so `ok` stays false.
    const char32_t code = name.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
    // Zero, surrogate halves and values above Unicode's last code point name no character;
    // decodeEntities then leaves the reference as it was written.
    if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return QString::fromUcs4(&code, 1);
}

QString decodeEntities(QStringView text)
{
    QString decoded;
    while (!text.isEmpty()) {
        const qsizetype ampersand = text.indexOf(u'&');
        if (ampersand < 0) {
            decoded += text;
            break;
        }
        decoded += text.first(ampersand);
        text = text.sliced(ampersand);
        const qsizetype semicolon = text.indexOf(u';');
        // Counted from the ampersand, so "&;" (1) has no name to look up, while "&#x10FFFF;" (9)
        // still fits. The limit keeps a distant semicolon from making a long stretch of text a
        // name.
        if (semicolon > 1 && semicolon <= 10) {
            if (const std::optional<QString> character = entity(text.sliced(1, semicolon - 1))) {
                decoded += *character;
                // The decoded character is not scanned again: "&amp;lt;" becomes "&lt;", not "<".
                text = text.sliced(semicolon + 1);
                continue;
            }
        }
        // Only the ampersand is passed over, so a reference right behind it is still found: "R&D
        // &amp; Q" becomes "R&D & Q".
        decoded += u'&';
        text = text.sliced(1);
    }
    return decoded;
}

// The page's title as one short line, none when it has no title or an empty one.
std::optional<QString> titleOf(const QByteArray& page)
{
    const QByteArray lower = page.toLower(); // ASCII only: offsets stay those of the page
    qsizetype open = lower.indexOf("<title");
    // Skips longer names such as "<titlebar>": the byte after the six of "<title" must end the
    // name.
    while (open >= 0 && lower.size() > open + 6 && lower[open + 6] != '>' && !isHtmlSpace(lower[open + 6]))
        open = lower.indexOf("<title", open + 6);
    if (open < 0)
        return std::nullopt;
    // A tag without its ">" gives -1 + 1 = 0, which the next line turns into no title.
    const qsizetype start = lower.indexOf('>', open) + 1;
    const qsizetype end = start > 0 ? lower.indexOf("</title", start) : -1;
    if (end < 0)
        return std::nullopt;
    const QByteArrayView raw = QByteArrayView(page).sliced(start, end - start);
    if (!raw.isValidUtf8())
        return std::nullopt;
    // Decoding comes before the cleaning below, so that a control character written as a
    // reference, such as "&#27;", is caught too.
    QString title = decodeEntities(QString::fromUtf8(raw));
    // Control characters could move a terminal's cursor or colour the lines after the message.
    for (QChar& character : title) {
        if (character.category() == QChar::Other_Control)
            character = u' ';
    }
    title = title.simplified();
    if (title.isEmpty())
        return std::nullopt;
    if (title.size() > maxTitleLength) {
        // Leaves room for the ellipsis: 159 units and the ellipsis make 160. When the last unit
        // kept is the first half of a surrogate pair, it goes too, as its other half is cut off.
        qsizetype cut = maxTitleLength - 1;
        if (title[cut - 1].isHighSurrogate())
            --cut;
        title = title.first(cut) + u'\u2026';
    }
    return title;
}

// The standard phrase of a status, untranslated; none for a status without one.
const char* knownPhrase(int statusCode)
{
    static const QHash<int, const char*> phrases = {
        {300, QT_TRANSLATE_NOOP("HttpStatus", "Multiple Choices")},
        {301, QT_TRANSLATE_NOOP("HttpStatus", "Moved Permanently")},
        {302, QT_TRANSLATE_NOOP("HttpStatus", "Found")},
        {303, QT_TRANSLATE_NOOP("HttpStatus", "See Other")},
        {307, QT_TRANSLATE_NOOP("HttpStatus", "Temporary Redirect")},
        {308, QT_TRANSLATE_NOOP("HttpStatus", "Permanent Redirect")},
        {400, QT_TRANSLATE_NOOP("HttpStatus", "Bad Request")},
        {401, QT_TRANSLATE_NOOP("HttpStatus", "Unauthorized")},
        {402, QT_TRANSLATE_NOOP("HttpStatus", "Payment Required")},
        {403, QT_TRANSLATE_NOOP("HttpStatus", "Forbidden")},
        {404, QT_TRANSLATE_NOOP("HttpStatus", "Not Found")},
        {405, QT_TRANSLATE_NOOP("HttpStatus", "Method Not Allowed")},
        {408, QT_TRANSLATE_NOOP("HttpStatus", "Request Timeout")},
        {409, QT_TRANSLATE_NOOP("HttpStatus", "Conflict")},
        {410, QT_TRANSLATE_NOOP("HttpStatus", "Gone")},
        {411, QT_TRANSLATE_NOOP("HttpStatus", "Length Required")},
        {413, QT_TRANSLATE_NOOP("HttpStatus", "Payload Too Large")},
        {415, QT_TRANSLATE_NOOP("HttpStatus", "Unsupported Media Type")},
        {422, QT_TRANSLATE_NOOP("HttpStatus", "Unprocessable Content")},
        {429, QT_TRANSLATE_NOOP("HttpStatus", "Too Many Requests")},
        {500, QT_TRANSLATE_NOOP("HttpStatus", "Internal Server Error")},
        {501, QT_TRANSLATE_NOOP("HttpStatus", "Not Implemented")},
        {502, QT_TRANSLATE_NOOP("HttpStatus", "Bad Gateway")},
        {503, QT_TRANSLATE_NOOP("HttpStatus", "Service Unavailable")},
        {504, QT_TRANSLATE_NOOP("HttpStatus", "Gateway Timeout")},
        {507, QT_TRANSLATE_NOOP("HttpStatus", "Insufficient Storage")},
    };
    // A status not in the table gives a null pointer, which the callers test for.
    return phrases.value(statusCode);
}

} // namespace

APIError statusError(int statusCode, const QByteArray& body, OtherBody otherBody)
{
    const std::optional<QString> text = APIErrorEnvelope::textOf(body);
    // An envelope with an empty text falls through to the rules below.
    if (text && !text->isEmpty())
        return APIError::serverError(statusCode, *text);
    if (isHtmlPage(body)) {
        const std::optional<QString> title = titleOf(body);
        // Without this case an untitled page with status 599 would read "HTTP status 599 (HTTP
        // 599)".
        if (!title && !knownPhrase(statusCode))
            return APIError::serverError(statusCode, reasonPhrase(statusCode)); // which names the status
        // A 502 page titled "Oops" gives "Oops (HTTP 502)", an untitled one "Bad Gateway (HTTP
        // 502)". Both values go into a single arg() call, so a "%2" inside the title is not
        // replaced.
        return APIError::serverError(
            statusCode, QCoreApplication::translate("HttpStatus", "%1 (HTTP %2)")
                            .arg(title.value_or(reasonPhrase(statusCode)), QString::number(statusCode)));
    }
    if (otherBody == OtherBody::statusNumber)
        return APIError::serverError(statusCode, QStringLiteral("HTTP %1").arg(statusCode));
    if (!QByteArrayView(body).isValidUtf8())
        return APIError::serverError(statusCode, reasonPhrase(statusCode));
    return APIError::serverError(statusCode, QString::fromUtf8(body));
}

QString reasonPhrase(int statusCode)
{
    // The table only marks its phrases for translation; the lookup happens here and needs the same
    // "HttpStatus" context.
    if (const char* phrase = knownPhrase(statusCode))
        return QCoreApplication::translate("HttpStatus", phrase);
    return QCoreApplication::translate("HttpStatus", "HTTP status %1").arg(statusCode);
}

} // namespace corvex::errorreply
