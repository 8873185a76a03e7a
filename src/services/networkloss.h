#pragma once

#include <QNetworkReply>

#include <curl/curl.h>

// When a failed request means that the service cannot be reached (the network is gone, the host is not
// found, nothing listens, or nothing came back for the stall time) rather than that it answered badly. Such
// a failure is waited out instead of spending an attempt; anything the service replied (a 5xx, a 4xx, a
// reply cut short or malformed) keeps the ordinary retry rules. The chunk requests (libcurl) and the
// service client's calls (Qt) are judged alike.
namespace corvex::networkloss {

// `systemError` is the errno libcurl saw on the socket, 0 when none.
bool isServiceUnreachable(CURLcode result, long systemError);
bool isServiceUnreachable(QNetworkReply::NetworkError error);

} // namespace corvex::networkloss
