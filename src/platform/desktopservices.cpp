#include "platform/desktopservices.h"

#include "platform/waylandconnection.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace corvex {

QCoro::Task<bool> DesktopServices::copyToPasteboard(QString text)
{
    // setText replaces whatever was offered before, so nothing else is left on the clipboard. The primary
    // selection (what a middle click pastes) belongs to what the user selected, and stays theirs.
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    co_await WaylandConnection::roundTrip();
    // Read back rather than trusted: a refused offer leaves what was there before.
    co_return clipboard->text(QClipboard::Clipboard) == text;
}

bool DesktopServices::openURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const bool web = url.scheme() == u"http" || url.scheme() == u"https";
    if (!url.isValid() || !web || url.host().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace corvex
