#pragma once

#include "models/qrcode.h"

#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvex {

// The QR code of `text`, encoded once per text and drawn crisp at any size and scale: every module is a
// square of whole device pixels, as large as the item allows, on a white ground that fills the item.
class QrCodeItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // False for an empty text or one too long for any QR code: then the item stays blank.
    Q_PROPERTY(bool isEncoded READ isEncoded NOTIFY textChanged)

public:
    explicit QrCodeItem(QQuickItem* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    bool isEncoded() const { return m_code.has_value(); }

    void paint(QPainter* painter) override;

signals:
    void textChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    QString m_text;
    std::optional<QrCode> m_code;
};

} // namespace corvex
