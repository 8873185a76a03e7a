// What a drag carries for the popover: the file URLs of its text/uri-list, and nothing else.

#include "views/dropurls.h"

#include <QMimeData>
#include <QSysInfo>
#include <QTest>

using namespace corvex;

using Formats = QList<std::pair<QString, QByteArray>>;

// Each row of the table is a drag given as format names with raw bytes, and the file URLs expected
// from it.
class TestDropUrls : public QObject
{
    Q_OBJECT

private slots:
    void extractsLocalFileUrlsInOrder_data()
    {
        QTest::addColumn<Formats>("formats");
        QTest::addColumn<QList<QUrl>>("expected");

        const QString uriList = QStringLiteral("text/uri-list");
        // fromLocalFile takes a plain path, in which % and # are ordinary characters, so the
        // expected values are written decoded.
        const auto file = [](const char* path) { return QUrl::fromLocalFile(QString::fromUtf8(path)); };

        QTest::newRow("one file") << Formats{{uriList, "file:///home/ann/a.pdf\r\n"}}
                                  << QList<QUrl>{file("/home/ann/a.pdf")};
        // The result is in the order of the drop, not sorted: b.txt stays ahead of a.txt, and the
        // folder keeps its trailing slash.
        QTest::newRow("files and a folder, in drop order")
            << Formats{{uriList, "file:///tmp/b.txt\r\nfile:///tmp/folder/\r\nfile:///tmp/a.txt\r\n"}}
            << QList<QUrl>{file("/tmp/b.txt"), file("/tmp/folder/"), file("/tmp/a.txt")};
        // A comment is skipped even when spaces come before its #, and the last address counts
        // although no line end follows it.
        QTest::newRow("CRLF, comments and blank lines")
            << Formats{{uriList, "# dragged from Files\r\n\r\nfile:///tmp/a\r\n  # indented comment\r\n"
                                 "file:///tmp/b"}}
            << QList<QUrl>{file("/tmp/a"), file("/tmp/b")};
        QTest::newRow("LF only") << Formats{{uriList, "file:///tmp/a\nfile:///tmp/b\n"}}
                                 << QList<QUrl>{file("/tmp/a"), file("/tmp/b")};
        // %20 is a space, %23 a # and %25 a %, giving "My Report #50%.pdf". Decoding must not let
        // the # start a fragment, which would cut the path short.
        QTest::newRow("percent-encoded") << Formats{{uriList, "file:///tmp/My%20Report%20%2350%25.pdf\r\n"}}
                                         << QList<QUrl>{file("/tmp/My Report #50%.pdf")};
        QTest::newRow("non-ASCII, encoded")
            << Formats{{uriList, "file:///home/zo%C3%AB/%E6%97%A5%E6%9C%AC.txt\r\n"}}
            << QList<QUrl>{file("/home/zoë/日本.txt")};
        QTest::newRow("non-ASCII, raw UTF-8") << Formats{{uriList, "file:///home/zoë/Übersicht.ods\r\n"}}
                                              << QList<QUrl>{file("/home/zoë/Übersicht.ods")};
        // The expected URL has no host, so localhost has to be dropped from the result and not
        // just accepted.
        QTest::newRow("localhost") << Formats{{uriList, "file://localhost/tmp/a\r\n"}}
                                   << QList<QUrl>{file("/tmp/a")};
        // The name is read at run time, as it differs between machines. Like localhost, it is gone
        // from the result.
        QTest::newRow("this machine by name")
            << Formats{{uriList, "file://" + QSysInfo::machineHostName().toUtf8() + "/tmp/a\r\n"}}
            << QList<QUrl>{file("/tmp/a")};
        // The web and smb addresses are left out without ending the scan, so /tmp/c after them is
        // still found.
        QTest::newRow("mixed: only the files")
            << Formats{{uriList, "https://example.com/page\r\nfile:///tmp/a\r\nsmb://server/share/b\r\n"
                                 "file:///tmp/c\r\n"},
                       {QStringLiteral("text/plain"), "https://example.com/page"}}
            << QList<QUrl>{file("/tmp/a"), file("/tmp/c")};

        QTest::newRow("a web address")
            << Formats{{uriList, "https://example.com/file.pdf\r\n"}} << QList<QUrl>{};
        // The path is on fileserver; taking it as local could pick up an unrelated /tmp/a on this
        // machine.
        QTest::newRow("another host's file")
            << Formats{{uriList, "file://fileserver/tmp/a\r\n"}} << QList<QUrl>{};
        // The text would be a valid file URL in a uri-list, but plain text is not searched for
        // files.
        QTest::newRow("plain text naming a file")
            << Formats{{QStringLiteral("text/plain"), "file:///tmp/a"}} << QList<QUrl>{};
        QTest::newRow("an image without a file")
            << Formats{{QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n", 8)}} << QList<QUrl>{};
        // This parses as a file URL, so the scheme alone is not enough: the path must not be
        // empty.
        QTest::newRow("a file URL without a path") << Formats{{uriList, "file://\r\n"}} << QList<QUrl>{};
        QTest::newRow("nothing") << Formats{} << QList<QUrl>{};
    }
    void extractsLocalFileUrlsInOrder()
    {
        QFETCH(Formats, formats);
        QFETCH(QList<QUrl>, expected);
        QMimeData data;
        // Setting raw bytes, instead of handing QMimeData a list of URLs, puts line ends, comments
        // and encoding in front of extractFileURLs just as the table spells them.
        for (const auto& [format, bytes] : formats)
            data.setData(format, bytes);
        QCOMPARE(extractFileURLs(data), expected);
    }
};

QTEST_GUILESS_MAIN(TestDropUrls)
#include "tst_dropurls.moc"
