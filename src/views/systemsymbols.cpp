/*
 * Maps the names the screens use to bundled SVG icons and renders them in a wanted colour. A
 * lookup gives the resource path, the SVG is drawn on a transparent image, and a second painting
 * pass replaces its colour while keeping its shape. An unknown name ends at the lookup as an empty
 * path, which rendering turns into a null image.
 */
#include "systemsymbols.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace corvex {

namespace {

const QHash<QString, QString>& symbolFiles()
{
    // Built on the first call and shared afterwards; the language makes this initialization
    // thread-safe, and Qt Quick may ask an image provider from a loader thread.
    static const QHash<QString, QString> files = {
        {QStringLiteral("arrow.up.circle.fill"), QStringLiteral("arrow-circle-up-fill")},
        {QStringLiteral("plus"), QStringLiteral("plus-bold")},
        {QStringLiteral("gearshape.fill"), QStringLiteral("gear-six-fill")},
        {QStringLiteral("exclamationmark.circle.fill"), QStringLiteral("warning-circle-fill")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning-fill")},
        {QStringLiteral("xmark"), QStringLiteral("x-bold")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("x-circle-fill")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("arrow-up-right-bold")},
        {QStringLiteral("chevron.left"), QStringLiteral("caret-left-bold")},
        {QStringLiteral("arrow.up.doc"), QStringLiteral("file-arrow-up")},
        {QStringLiteral("arrow.up.right.square"), QStringLiteral("arrow-square-out")},
        {QStringLiteral("trash"), QStringLiteral("trash")},
        {QStringLiteral("link"), QStringLiteral("link-bold")},
        {QStringLiteral("checkmark"), QStringLiteral("check-bold")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("arrow-clockwise-bold")},
        {QStringLiteral("arrow.up"), QStringLiteral("arrow-up-bold")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("copy")},
        {QStringLiteral("safari"), QStringLiteral("compass")},
        {QStringLiteral("qrcode"), QStringLiteral("qr-code")},
        {QStringLiteral("pause.circle.fill"), QStringLiteral("pause-circle-fill")},
        {QStringLiteral("play.circle.fill"), QStringLiteral("play-circle-fill")},
    };
    return files;
}

} // namespace

QStringList SystemSymbols::names()
{
    QStringList names = symbolFiles().keys();
    // QHash gives its keys in no fixed order, so sorting makes the result repeatable.
    names.sort();
    return names;
}

QString SystemSymbols::resourcePath(const QString& name)
{
    const QString file = symbolFiles().value(name);
    return file.isEmpty() ? QString() : QStringLiteral(":/icons/phosphor/%1.svg").arg(file);
}

QImage SystemSymbols::render(const QString& name, QSize size, const QColor& color)
{
    const QString path = resourcePath(name);
    if (path.isEmpty() || size.isEmpty())
        return {};
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialized pixels; without this fill, leftovers would count as coverage
    // in the tinting pass.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // The icons are drawn in one colour; their coverage becomes the wanted colour's.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn scales the colour by the alpha already there: a half-covered pixel gets half the
    // colour's alpha, an untouched one stays transparent.
    painter.fillRect(image.rect(), color);
    return image;
}

} // namespace corvex
