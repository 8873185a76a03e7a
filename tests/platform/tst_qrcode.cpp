#include "models/qrcode.h"
#include "platform/qrcodeimage.h"

#include "qrcodereader.h"

#include <QTest>

using namespace corvex;
using namespace corvex::test;

// QR codes of links, drawn and then read back by zbarimg, a reader we did not write.
class TestQrCode : public QObject
{
    Q_OBJECT

private slots:
    void imageReadsBackAsTheLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("modulePixels");
        QTest::newRow("short") << QStringLiteral("https://x.io/d/a1") << 4;
        QTest::newRow("service link") << QStringLiteral("http://127.0.0.1:8765/d/k3J9xQ2mZp") << 2;
        QTest::newRow("query and percent-encoding")
            << QStringLiteral("https://files.example.com/d/abc?name=Q3%20report%2Bnotes.pdf&lang=de#top")
            << 5;
        QTest::newRow("non-ASCII") << QStringLiteral("https://dateien.example.de/d/Grüße-Ölmühle-日本語")
                                   << 4;
        QTest::newRow("upper case and digits")
            << QStringLiteral("HTTPS://EXAMPLE.COM/D/0123456789ABCDEF") << 3;
        QString longLink = QStringLiteral("https://files.example.com/d/");
        while (longLink.size() < 200)
            longLink += QStringLiteral("x7Yq-");
        QTest::newRow("about 200 characters") << longLink << 3;
    }
    void imageReadsBackAsTheLink()
    {
        QFETCH(QString, link);
        QFETCH(int, modulePixels);
        const std::optional<QrCode> code = QrCode::encode(link);
        QVERIFY(code);
        const QImage image = QrCodeImage::render(*code, modulePixels);
        QCOMPARE(image.size(), QSize(1, 1) * (code->size() + 2 * QrCode::quietZone) * modulePixels);
        QCOMPARE(readQrCode(image), link);
    }

    // Readers need the light margin: four modules of white on every side, whatever the theme.
    void quietZoneIsWhiteAllAround()
    {
        const std::optional<QrCode> code = QrCode::encode(QStringLiteral("https://x.io/d/a1"));
        QVERIFY(code);
        constexpr int modulePixels = 3;
        const QImage image = QrCodeImage::render(*code, modulePixels);
        const int margin = QrCode::quietZone * modulePixels;
        const int side = image.width();
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const bool inMargin = x < margin || y < margin || x >= side - margin || y >= side - margin;
                if (inMargin)
                    QCOMPARE(image.pixel(x, y), qRgb(255, 255, 255));
            }
        }
        // The finder pattern's corner module, just inside the margin, is dark.
        QCOMPARE(image.pixel(margin, margin), qRgb(0, 0, 0));
    }

    // The largest symbol (177 modules at level M) holds 2331 bytes; one more fits no symbol, and nothing at
    // all is no code either: a clear none, never a crash or a truncated code.
    void textsNoSymbolHoldsGiveNoCode()
    {
        const std::optional<QrCode> largest = QrCode::encode(QString(2331, u'a'));
        QVERIFY(largest);
        QCOMPARE(largest->size(), 177);
        QVERIFY(!QrCode::encode(QString(2332, u'a')));
        QVERIFY(!QrCode::encode(QString(10000, u'a')));
        QVERIFY(!QrCode::encode(QString()));
        QVERIFY(QrCodeImage::render(*largest, 0).isNull());
    }
};

QTEST_GUILESS_MAIN(TestQrCode)
#include "tst_qrcode.moc"
