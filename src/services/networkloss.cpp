#include "networkloss.h"

#include <cerrno>

namespace corvex::networkloss {
namespace {

// A send or receive that fails on a connection already made: only a lost route says the network went away;
// a reset or a broken pipe is the other end closing, which a reachable service does too.
bool isLostRoute(long systemError)
{
    return systemError == ENETUNREACH || systemError == EHOSTUNREACH || systemError == ENETDOWN ||
           systemError == ETIMEDOUT;
}

} // namespace

bool isServiceUnreachable(CURLcode result, long systemError)
{
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    // A stall: less than the stall rule's bytes moved, while connecting or after.
    case CURLE_OPERATION_TIMEDOUT:
        return true;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return isLostRoute(systemError);
    default:
        return false;
    }
}

bool isServiceUnreachable(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    // The service client's own stall deadline (and a probe's transfer time-out) end a reply this way.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    // How Qt reports a socket error it has no name for, such as a lost route.
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

} // namespace corvex::networkloss
