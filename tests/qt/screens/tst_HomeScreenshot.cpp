// The program's --screenshot of the home screen: taken once the start-up overlay has gone, it
// shows the logo and the Start pill.

#include "screens/ViewController.h"
#include "support/IsolatedProgram.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class tst_HomeScreenshot : public QObject {
    Q_OBJECT

private slots:
    void showsLogoAndStart();
    void aPhotoThatCannotBeOpenedEndsTheRunWithItsReason();
};

void tst_HomeScreenshot::showsLogoAndStart()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString shot = home.filePath(QStringLiteral("home.png"));
    QProcess app;
    QVERIFY(test::runIsolated(app, QStringLiteral(MISTLENS_APP),
        { QStringLiteral("--device"), QStringLiteral("other"), QStringLiteral("--screenshot"),
            shot },
        home));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);

    QImage image(shot);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(390, 844));
    const auto layout = screens::ViewController::layoutFor(ui::DeviceProfile {});

    // Start: the white pill's border, left and top, and the dark ground inside it.
    const QRectF start(195 - layout.startSize.width() / 2,
        844 - 1.2 * layout.startSize.height() - layout.startSize.height() / 2,
        layout.startSize.width(), layout.startSize.height());
    const auto isWhite = [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; };
    QVERIFY(isWhite(image.pixel(qRound(start.left()) + 1, qRound(start.center().y()))));
    QVERIFY(isWhite(image.pixel(qRound(start.center().x()) - 60, qRound(start.top()) + 1)));
    QVERIFY(!isWhite(image.pixel(qRound(start.left()) + 12, qRound(start.center().y()))));

    // The logo: accent-coloured ring inside its square at the centre, none between it and the
    // top bar (whose menu icon carries an accent dot).
    const auto accentPixels = [&image](const QRect& area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb c = image.pixel(x, y);
                count += qRed(c) < 80 && qGreen(c) > 200 && qBlue(c) > 200;
            }
        return count;
    };
    const int side = layout.logoSide;
    QVERIFY(accentPixels(QRect(195 - side / 2, 422 - side / 2, side, side)) > side * 4);
    QCOMPARE(accentPixels(QRect(0, 60, 390, 422 - side / 2 - 20 - 60)), 0);
}

// `mistlens text.jpg --screenshot shot.png`: the reason on standard error, status 1, no picture.
void tst_HomeScreenshot::aPhotoThatCannotBeOpenedEndsTheRunWithItsReason()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString photo = home.filePath(QStringLiteral("text.jpg"));
    QFile text(photo);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("this is a text file, not a photo\n");
    text.close();
    const QString shot = home.filePath(QStringLiteral("home.png"));
    QProcess app;
    QVERIFY(test::runIsolated(
        app, QStringLiteral(MISTLENS_APP), { photo, QStringLiteral("--screenshot"), shot }, home));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 1);
    const QString errors = QString::fromUtf8(app.readAllStandardError());
    QVERIFY2(errors.contains(
                 QStringLiteral("mistlens: \"text.jpg\" cannot be opened: not an image file")),
        qPrintable(errors));
    QVERIFY(!QFile::exists(shot));
}

QTEST_MAIN(tst_HomeScreenshot)
#include "tst_HomeScreenshot.moc"
