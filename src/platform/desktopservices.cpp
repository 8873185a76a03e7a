#include "platform/desktopservices.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace corvex {

void DesktopServices::copyToPasteboard(const QString& text)
{
    // setText replaces whatever was offered before, so nothing else is left on the clipboard. The primary
    // selection (what a middle click pastes) belongs to what the user selected, and stays theirs.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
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
