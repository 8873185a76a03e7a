#pragma once

#include <QQuickImageProvider>

namespace corvex {

// "image://symbol/NAME/RRGGBBAA": the system symbol NAME in that colour, at the requested size.
class SymbolImageProvider : public QQuickImageProvider
{
public:
    static constexpr auto providerId = "symbol";

    SymbolImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace corvex
