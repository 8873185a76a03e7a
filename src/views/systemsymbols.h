#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace corvex {

// The symbols the screens name ("gearshape.fill", "xmark", ...), drawn from the bundled Phosphor icons
// (MIT, src/resources/icons/phosphor), one icon per name.
class SystemSymbols
{
public:
    SystemSymbols() = delete;

    static QStringList names();
    // The icon's resource path; empty for a name that has none.
    static QString resourcePath(const QString& name);
    // The symbol filling `size` in one colour (its shape as alpha); a null image for an unknown name or an
    // empty size.
    static QImage render(const QString& name, QSize size, const QColor& color);
};

} // namespace corvex
