#include "qrcodereader.h"

#include <QProcess>
#include <QTemporaryDir>

namespace corvex::test {

QString readQrCode(const QImage& image)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("code.png"));
    if (!folder.isValid() || !image.save(path))
        return {};
    QProcess reader;
    reader.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    // A bound for a hung reader only; on a loaded machine it answers within a second or two.
    if (!reader.waitForFinished(60'000) || reader.exitStatus() != QProcess::NormalExit ||
        reader.exitCode() != 0)
        return {};
    QByteArray text = reader.readAllStandardOutput();
    // --raw ends the text with a newline of its own.
    if (text.endsWith('\n'))
        text.chop(1);
    return QString::fromUtf8(text);
}

} // namespace corvex::test
