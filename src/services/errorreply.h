#pragma once

#include "services/apierror.h"

#include <QByteArray>
#include <QString>

namespace corvex {

// How the body of a reply with an error status becomes the message of its APIError: the one rule for the
// service client's calls and the chunk requests.
namespace errorreply {

// What a caller makes of a body that is neither the service's error envelope nor an HTML page.
enum class OtherBody
{
    asMessage,    // the body's text; the status phrase when the body is not UTF-8
    statusNumber, // "HTTP <status>"
};

// The serverError of a reply with a status outside 200 to 299: the envelope's "error", else its "message",
// when that text is not empty. An HTML page (a proxy's or a web server's, never the service's) gives its
// title, or the status phrase when it has none, and the status: a page of any size makes a short message.
APIError statusError(int statusCode, const QByteArray& body, OtherBody otherBody);

// The standard phrase of a status in the user's language, "HTTP status <N>" for a status without one.
QString reasonPhrase(int statusCode);

} // namespace errorreply
} // namespace corvex
