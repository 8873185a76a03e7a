#include "views/qrcodeitem.h"

#include "platform/qrcodeimage.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace corvex {

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    // The modules are drawn on whole device pixels; filtering would only blur their edges.
    setSmooth(false);
    setOpaquePainting(true);
}

void QrCodeItem::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_code = QrCode::encode(text);
    update();
    emit textChanged();
}

void QrCodeItem::paint(QPainter* painter)
{
    painter->fillRect(boundingRect(), Qt::white);
    if (!m_code)
        return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const int devicePixels = int(std::min(width(), height()) * ratio);
    const int modulePixels = devicePixels / QrCodeImage::side(*m_code, 1);
    QImage image = QrCodeImage::render(*m_code, modulePixels);
    // Too small for a module of one pixel: no code rather than one no reader can take.
    if (image.isNull())
        return;
    image.setDevicePixelRatio(ratio);
    // Centred, on a whole device pixel.
    const QPointF origin(std::floor((width() * ratio - image.width()) / 2) / ratio,
                         std::floor((height() * ratio - image.height()) / 2) / ratio);
    painter->drawImage(origin, image);
}

void QrCodeItem::itemChange(ItemChange change, const ItemChangeData& data)
{
    // The module size follows the screen's scale.
    if (change == ItemDevicePixelRatioHasChanged)
        update();
    QQuickPaintedItem::itemChange(change, data);
}

} // namespace corvex
