// The C++ side of the popover's QML module: loading it the way the application does, the symbols, the
// enumerations QML compares with, and the code field's filter.

#include "models/signincode.h"
#include "services/apiclient.h"
#include "viewmodels/appstate.h"
#include "viewmodels/session.h"
#include "views/popoverviews.h"
#include "views/symbolimageprovider.h"
#include "views/systemsymbols.h"

#include <QDirIterator>
#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

using namespace corvex;

namespace {

// Every colour `image` draws with, ignoring how much of a pixel is covered.
QSet<QRgb> coloursOf(const QImage& image)
{
    // Holds 32-bit values with the alpha included, so two colours are equal only when their alpha
    // is too. A null image has no rows and gives an empty set.
    QSet<QRgb> colours;
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            // Only pixels with alpha 255 count. The smoothed edge of a shape has lower alphas, and
            // each of those would enter the set as a further value.
            if (qAlpha(plain.pixel(x, y)) == 255)
                colours.insert(plain.pixel(x, y));
        }
    }
    return colours;
}

} // namespace

// QtTest runs the private slots in the order they are declared. A slot ending in _data fills a
// table of rows, and the test of the same name then runs once for each row and fetches its columns
// with QFETCH.
class TestViewsModule : public QObject
{
    Q_OBJECT

private slots:
    void rootLoadsAsTheApplicationLoadsIt()
    {
        // Makes a logged warning fail the test. A binding error in QML is only logged while the
        // component still loads, so the checks below would miss it.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        APIClient client(QUrl(QStringLiteral("http://127.0.0.1:9")));
        // The test calls no bootstrap(), so the root view has to load from the values a new state
        // begins with. The state is declared outside the loop and outlives both engines.
        AppState state(client);
        // Twice, as an application that makes a second engine would: registration happens once.
        for (int round = 0; round < 2; ++round) {
            // Declared before the component and the root object, so it is destroyed after them at
            // the end of each round.
            QQmlEngine engine;
            const QUrl url = PopoverViews::install(engine);
            QCOMPARE(url, PopoverViews::rootViewUrl());
            QQmlComponent component(&engine, url);
            // Asked at once, without waiting for a status change, which holds as long as the root
            // view's URL is one the engine loads synchronously.
            QVERIFY2(component.isReady(), qPrintable(component.errorString()));
            // The state is handed over during creation, so the view's bindings already find it
            // when they are first evaluated.
            std::unique_ptr<QObject> root(component.createWithInitialProperties(
                {{QStringLiteral("appState"), QVariant::fromValue(&state)}}));
            QVERIFY2(root, qPrintable(component.errorString()));
            auto* item = qobject_cast<QQuickItem*>(root.get());
            QVERIFY(item);
            QCOMPARE(item->implicitWidth(), 320.0);
            QVERIFY(item->implicitHeight() > 0);
        }
    }

    // A symbol named in a view but missing from the table would draw nothing.
    void everySymbolTheViewsNameIsBundled()
    {
        // Finds only a literal that directly follows the property, as in name: "trash". A name
        // chosen by an expression, or one with digits or capitals, is not collected.
        const QRegularExpression named(QStringLiteral("(?:name|systemName|symbolName):\\s*\"([a-z.]+)\""));
        QSet<QString> used;
        // Without a flag for subdirectories the iterator stays in this one folder.
        QDirIterator files(QStringLiteral(":/qt/qml/Corvex/Views"), {QStringLiteral("*.qml")});
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString source = QString::fromUtf8(file.readAll());
            for (const QRegularExpressionMatch& match : named.globalMatch(source))
                used.insert(match.captured(1));
        }
        // Keeps the test from passing on nothing: with no file found, or a pattern that no longer
        // matches, the loop below would have no name to check.
        QVERIFY(used.size() >= 15);
        for (const QString& name : std::as_const(used))
            QVERIFY2(!SystemSymbols::resourcePath(name).isEmpty(), qPrintable(name));
    }

    void symbolsDrawInTheirColourAtTheirSize()
    {
        // In 8 bits a channel this is d6 37 4f, the same colour as in the "opaque" row of the
        // provider's test.
        const QColor crimson = QColor::fromRgbF(0.839f, 0.216f, 0.31f);
        for (const QString& name : SystemSymbols::names()) {
            const QImage image = SystemSymbols::render(name, QSize(30, 30), crimson);
            QCOMPARE(image.size(), QSize(30, 30));
            // Equality with a set of one asks for two things: no second opaque colour, and at
            // least one fully covered pixel. A symbol that draws nothing gives the empty set and
            // fails.
            QCOMPARE(coloursOf(image), QSet<QRgb>{crimson.rgb()});
        }
        // An unknown name and an invalid size both answer a null image, not a placeholder.
        QVERIFY(SystemSymbols::render(QStringLiteral("no.such.symbol"), QSize(30, 30), crimson).isNull());
        QVERIFY(SystemSymbols::render(QStringLiteral("trash"), QSize(), crimson).isNull());
    }

    void providerReadsNameAndColourFromTheId_data()
    {
        // An id is the symbol's name, a slash and eight hex digits with the alpha last, unlike the
        // #AARRGGBB order of QColor. A side of 0 takes the other side's length, so 20 by 0 gives
        // 20 by 20. A refused id gives a null image of size 0 by 0, and its colour column is not
        // compared.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("opaque") << "gearshape.fill/d6374fff" << QSize(48, 48) << QSize(48, 48)
                                << qRgb(0xd6, 0x37, 0x4f);
        QTest::newRow("one side given")
            << "xmark/ffffffff" << QSize(20, 0) << QSize(20, 20) << qRgb(255, 255, 255);
        QTest::newRow("no size given") << "link/000000ff" << QSize() << QSize(32, 32) << qRgb(0, 0, 0);
        QTest::newRow("bad colour") << "link/red" << QSize(20, 20) << QSize(0, 0) << QRgb(0);
        QTest::newRow("unknown symbol") << "nothing/000000ff" << QSize(20, 20) << QSize(0, 0) << QRgb(0);
    }
    void providerReadsNameAndColourFromTheId()
    {
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        QFETCH(QSize, size);
        QFETCH(QRgb, colour);
        SymbolImageProvider provider;
        // Starts as the invalid size -1 by -1, so the rows for a refused id also prove that the
        // provider writes 0 by 0 here.
        QSize reported;
        const QImage image = provider.requestImage(id, &reported, requested);
        QCOMPARE(image.size(), size);
        QCOMPARE(reported, size);
        if (!image.isNull())
            QCOMPARE(coloursOf(image), QSet<QRgb>{colour});
    }

    void translucentSymbolKeepsItsAlpha()
    {
        SymbolImageProvider provider;
        const QImage image = provider.requestImage(QStringLiteral("plus/00000080"), nullptr, QSize(40, 40))
                                 .convertToFormat(QImage::Format_ARGB32);
        // Edge pixels are fainter than the inside, so the highest alpha is that of a fully covered
        // pixel. It must be exactly 0x80: two strokes blended over each other at that alpha would
        // reach about 0xc0 where they cross.
        int strongest = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
        }
        QCOMPARE(strongest, 0x80);
    }

    // The views compare the state's values with these; QML reaches a key only when it begins with an
    // upper-case letter, and then reads the state's own value.
    void qmlReadsTheStatesEnumerations_data()
    {
        QTest::addColumn<QString>("qmlName");
        QTest::addColumn<QMetaEnum>("enumeration");
        QTest::newRow("upload phase") << "UploadPhase" << QMetaEnum::fromType<UploadPhase::Kind>();
        QTest::newRow("sign-in step") << "Session" << QMetaEnum::fromType<Session::AuthStep>();
    }
    void qmlReadsTheStatesEnumerations()
    {
        QFETCH(QString, qmlName);
        QFETCH(QMetaEnum, enumeration);
        QQmlEngine engine;
        PopoverViews::install(engine);
        for (int i = 0; i < enumeration.keyCount(); ++i) {
            const QString key = qmlName + u'.' + QLatin1String(enumeration.key(i));
            // One component for each key, so that a failure names the key it belongs to.
            QQmlComponent component(&engine);
            component.setData(
                QStringLiteral("import QtQml\nimport Corvex.Views\nQtObject { property var value: %1 }")
                    .arg(key)
                    .toUtf8(),
                QUrl());
            std::unique_ptr<QObject> object(component.create());
            QVERIFY2(object, qPrintable(component.errorString()));
            const QVariant value = object->property("value");
            // A key QML cannot find reads as undefined, which arrives as an invalid variant.
            // toInt() would turn that into 0 and match an enumerator whose value is 0.
            QVERIFY2(value.isValid(), qPrintable(key));
            QCOMPARE(value.toInt(), enumeration.value(i));
        }
    }

    // The field keeps what the request sends, so a code it shows as whole is a code the state sends.
    void codeFilterKeepsDigitsOfAnyScript_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("complete");
        QTest::newRow("six digits") << "123456"
                                    << "123456" << true;
        QTest::newRow("spaces and dashes") << " 12 34-56 "
                                           << "123456" << true;
        QTest::newRow("a seventh digit") << "1234567"
                                         << "123456" << true;
        QTest::newRow("letters") << "a1b2c3"
                                 << "123" << false;
        // Digits of another script are kept as their ASCII equivalents.
        QTest::newRow("Arabic-Indic digits") << "١٢٣٤٥٦"
                                             << "123456" << true;
        // These characters have a numeric value but are not decimal digits, so they are dropped,
        // as are the superscript and the circled numerals below.
        QTest::newRow("numerals and fractions") << "Ⅻ½7"
                                                << "7" << false;
        QTest::newRow("a superscript") << "12345²"
                                       << "12345" << false;
        QTest::newRow("circled numerals") << "①②③④⑤⑥"
                                          << "" << false;
        // Seven digits that take two UTF-16 units each. The limit of six has to count characters,
        // and a pair must not be cut in half.
        QTest::newRow("digits beyond 16 bits") << "𝟏𝟐𝟑𝟒𝟓𝟔𝟕"
                                               << "123456" << true;
        QTest::newRow("nothing") << ""
                                 << "" << false;
    }
    void codeFilterKeepsDigitsOfAnyScript()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(bool, complete);
        QCOMPARE(Session::keptSignInCode(typed), kept);
        // Asked about the kept text, not the typed one, as the field shows only what was kept.
        QCOMPARE(Session::isCompleteSignInCode(kept), complete);
        // Ties the field's answer to the normalised code and its length, so the two cannot drift
        // apart unnoticed.
        QCOMPARE(SignInCode::normalized(kept).size() == SignInCode::length, complete);
    }
};

// Creates the application object and runs the class. The .moc include after it is needed because a
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestViewsModule)
#include "tst_viewsmodule.moc"
