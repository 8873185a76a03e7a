#include "multipart.h"

#include <QTest>

#include <string>

using namespace corvex::localservice;

namespace {

// A form of one field whose header block (from the part's first header to its blank line) has `size` bytes.
std::string formWithHeaderBlock(std::size_t size)
{
    std::string headers = "Content-Disposition: form-data; name=\"a\"\r\nX-Padding: ";
    headers.append(size - headers.size(), 'h');
    return "--b\r\n" + headers + "\r\n\r\nvalue\r\n--b--\r\n";
}

} // namespace

// The service's form parser. It reads a body twice: while it arrives, for the text fields its fault hooks
// decide on, and once complete.
class TestMultipart : public QObject
{
    Q_OBJECT

private slots:
    void headerLimitHoldsWhileTheBodyArrives_data()
    {
        QTest::addColumn<int>("headerBlockSize");
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("two bytes under the limit") << 8190 << false;
        QTest::newRow("at the limit") << 8192 << false;
        QTest::newRow("one byte over") << 8193 << true;
    }
    void headerLimitHoldsWhileTheBodyArrives()
    {
        QFETCH(int, headerBlockSize);
        QFETCH(bool, tooLarge);
        const std::string body = formWithHeaderBlock(std::size_t(headerBlockSize));

        const MultipartResult complete = parseMultipart(body, "b");
        QCOMPARE(complete.error, tooLarge ? std::string("part headers too large") : std::string());
        if (!tooLarge) {
            QCOMPARE(complete.parts.size(), 1u);
            QCOMPARE(complete.parts[0].content, "value");
        }
        // A body that arrives whole within the limit is never refused on the way, wherever it stops.
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            const std::string arrived = body.substr(0, cut);
            const MultipartResult prefix = parseMultipart(arrived, "b", true);
            if (!tooLarge && !prefix.error.empty())
                QFAIL(qPrintable(
                    QStringLiteral("refused after %1 bytes: %2").arg(cut).arg(prefix.error.c_str())));
        }
        QCOMPARE(parseMultipart(body, "b", true).error, complete.error);
    }
};

QTEST_APPLESS_MAIN(TestMultipart)
#include "tst_multipart.moc"
