// The program's --screenshot after AutoBlur on a photo: taken once the result is in, with the
// intensity panel open over the bottom bar, in a resizable window of a given size; and after
// Done, of the manual editor and of the share screen, in the phone's fixed frame.

#include "support/IsolatedProgram.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class tst_AutoBlurScreenshot : public QObject {
    Q_OBJECT

private slots:
    void showsTheResultWithThePanelOpen();
    void reachesTheLaterScreensThroughDone_data();
    void reachesTheLaterScreensThroughDone();
};

void tst_AutoBlurScreenshot::showsTheResultWithThePanelOpen()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString shot = home.filePath(QStringLiteral("auto-blur.png"));
    QProcess app;
    QVERIFY(test::runIsolated(app, QStringLiteral(MISTLENS_APP),
        { QStringLiteral("--window-size"), QStringLiteral("1000x750"),
            QStringLiteral("--auto-blur"), QStringLiteral(TEST_PHOTO),
            QStringLiteral("--screenshot"), shot },
        home));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);

    const QImage image(shot);
    QCOMPARE(image.size(), QSize(1000, 750));
    // The open panel's slider: its accent-coloured thumb ring and filled track lie in the lower
    // fifth of the window; nothing else there has that colour.
    int accent = 0;
    for (int y = image.height() * 4 / 5; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            accent += qRed(c) < 80 && qGreen(c) > 180 && qBlue(c) > 180;
        }
    QVERIFY2(accent > 40, qPrintable(QStringLiteral("%1 accent pixels").arg(accent)));
}

void tst_AutoBlurScreenshot::reachesTheLaterScreensThroughDone_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("written");
    QTest::newRow("manual editor") << "--manual-blur" << false;
    QTest::newRow("share screen") << "--share" << true;
}

void tst_AutoBlurScreenshot::reachesTheLaterScreensThroughDone()
{
    QFETCH(QString, option);
    QFETCH(bool, written);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString shot = home.filePath(QStringLiteral("shot.png"));
    QProcess app;
    QVERIFY(test::runIsolated(app, QStringLiteral(MISTLENS_APP),
        { QStringLiteral("--device"), QStringLiteral("other"), option, QStringLiteral(TEST_PHOTO),
            QStringLiteral("--screenshot"), shot },
        home));
    QCOMPARE(app.exitCode(), 0);
    const QImage image(shot);
    QCOMPARE(image.size(), QSize(390, 844));
    // The photo between the bars, not the empty background.
    QVERIFY(image.pixelColor(195, 422) != QColor(27, 30, 37));
    // The manual editor's Done wrote its picture into the program's data folder.
    QCOMPARE(
        QFileInfo::exists(home.filePath(QStringLiteral("data/Mistlens/Mistlens/blur_img.jpg"))),
        written);
}

QTEST_MAIN(tst_AutoBlurScreenshot)
#include "tst_AutoBlurScreenshot.moc"
