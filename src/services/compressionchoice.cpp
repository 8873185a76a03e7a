#include "compressionchoice.h"

#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace corvex {

namespace {

// Content in these formats is compressed already; deflating it again costs time and gains nothing.
const QSet<QString> compressedSuffixes = [] {
    const QStringList suffixes =
        QStringLiteral(
            "jpg jpeg png gif webp heic heif avif jxl jp2 "                                    // images
            "mp4 m4v mov mkv webm avi wmv flv 3gp mpg mpeg mp3 m4a aac ogg oga opus flac wma " // media
            "zip gz tgz bz2 tbz2 xz txz zst lz4 lzma 7z rar jar apk cab dmg deb rpm "          // archives
            "docx xlsx pptx odt ods odp epub") // zip-based documents
            .split(u' ');
    return QSet<QString>(suffixes.begin(), suffixes.end());
}();

} // namespace

bool CompressionChoice::shouldStore(const QString& entryName, const QByteArray& path, qint64 size)
{
    return compressedSuffixes.contains(QFileInfo(entryName).suffix().toLower()) ||
           looksIncompressible(path, size);
}

// True when samples of the file look like random bytes (above 7.5 bits per byte), as compressed data of
// an unknown format does. Small files are simply compressed.
bool CompressionChoice::looksIncompressible(const QByteArray& path, qint64 size)
{
    constexpr qint64 window = 16 * 1024;
    if (size < 4096)
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::array<quint64, 256> counts{};
    quint64 total = 0;
    std::array<unsigned char, window> buffer;
    const std::array<qint64, 3> offsets{0, size / 2 - window / 2, size - window};
    for (const qint64 offset : offsets) {
        const ssize_t got = ::pread(fd, buffer.data(), window, std::max<qint64>(offset, 0));
        for (ssize_t i = 0; i < got; ++i)
            ++counts[buffer[size_t(i)]];
        total += quint64(std::max<ssize_t>(got, 0));
        if (size <= window)
            break;
    }
    ::close(fd);
    if (total == 0)
        return false;
    double entropy = 0;
    for (const quint64 count : counts) {
        if (count == 0)
            continue;
        const double p = double(count) / double(total);
        entropy -= p * std::log2(p);
    }
    return entropy > 7.5;
}

} // namespace corvex
