// The program's texts in the language of the locale it starts in: German from the German
// catalogue, today's English texts for an English, a C or a locale without a catalogue. The
// screens are the real ones, built by the app's launch; the program itself is run for its start.

#include "engine/Picture.h"
#include "screens/AutoBlurViewController.h"
#include "screens/EditingFlow.h"
#include "screens/SecondViewController.h"
#include "screens/ShareViewController.h"
#include "screens/ViewController.h"
#include "shell/DEMOMenuViewController.h"
#include "shell/ShortcutHelp.h"
#include "support/AppServices.h"
#include "support/Await.h"
#include "support/IsolatedProgram.h"
#include "ui/Translations.h"

#include <opencv2/core.hpp>

#include <QAbstractButton>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

/// Every text a person reads under `view`: its labels and its buttons' titles.
QStringList textsUnder(const QWidget* view)
{
    QStringList texts;
    for (const QLabel* label : view->findChildren<QLabel*>())
        texts << label->text().trimmed();
    for (const QAbstractButton* button : view->findChildren<QAbstractButton*>())
        texts << button->text().trimmed();
    return texts;
}

const QStringList kEnglish { "Start", "Menu", "Write Review", "Keyboard", "Ctrl+O", "home screen",
    "Auto Blur", "Blur Intensity", "AutoBlur", "Manual Blur", "Unblur", "Share", "Save" };
const QStringList kGerman { "Starten", "Menü", "Rezension schreiben", "Tastatur", "Strg+O",
    "Startbildschirm", "Auto-Unschärfe", "Stärke", "Automatik", "Manuell", "Schärfe", "Teilen",
    "Speichern" };

} // namespace

class tst_Translations : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { ui::installTranslations(QLocale::c()); }

    void screensSpeakTheLanguageOfTheLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("found");
        // The home screen's Start and menu button, the first menu row, the help's title, keys
        // and place of Ctrl+O, the auto-blur editor's title, panel label and first tool, the
        // manual editor's title and second tool, the share screen's title and first tool.
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << true << kGerman;
        QTest::newRow("Swiss German")
            << QLocale(QLocale::German, QLocale::Switzerland) << true << kGerman;
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << false
                                 << kEnglish;
        QTest::newRow("C") << QLocale::c() << false << kEnglish;
        QTest::newRow("French, which has no catalogue")
            << QLocale(QLocale::French, QLocale::France) << false << kEnglish;
    }
    void screensSpeakTheLanguageOfTheLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(bool, found);
        QFETCH(QStringList, texts);
        QCOMPARE(ui::installTranslations(locale), found);

        test::AppServices services;
        shell::AppDelegate delegate(services.app(), *ui::DeviceProfile::named(u"other"));
        QVERIFY(delegate.application());
        QWidget* window = delegate.window();
        QCOMPARE(delegate.firstView()->startButton()->text(), texts[0]);
        QCOMPARE(delegate.firstView()->menuButton()->accessibleName(), texts[1]);
        QCOMPARE(
            delegate.menuViewController()->titleForRowAtIndexPath({ 0, 0 }).trimmed(), texts[2]);

        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_F1);
        QVERIFY(shell::ShortcutHelp::shownOver(window));
        const QStringList help = textsUnder(shell::ShortcutHelp::shownOver(window));
        for (const QString& text : texts.mid(3, 3))
            QVERIFY2(help.contains(text), qPrintable(text));

        const engine::Picture photo(cv::Mat(300, 400, CV_8UC4, cv::Scalar(90, 120, 150, 255)));
        const std::unique_ptr<screens::AutoBlurViewController> editor(
            delegate.editingFlow().autoBlurEditor(photo));
        QVERIFY2(textsUnder(editor->topStrip()).contains(texts[6]), qPrintable(texts[6]));
        QCOMPARE(editor->blurIntensityLable()->text(), texts[7]);
        QVERIFY2(textsUnder(editor->customTabBar()).contains(texts[8]), qPrintable(texts[8]));

        const std::unique_ptr<screens::SecondViewController> manual(
            delegate.editingFlow().manualEditor(photo, photo));
        QVERIFY2(textsUnder(manual->topStrip()).contains(texts[9]), qPrintable(texts[9]));
        QVERIFY2(textsUnder(manual->customTabBar()).contains(texts[10]), qPrintable(texts[10]));

        const std::unique_ptr<screens::ShareViewController> share(
            delegate.editingFlow().shareScreen(photo, QStringLiteral("blur_img.jpg")));
        QVERIFY2(textsUnder(share->topStrip()).contains(texts[11]), qPrintable(texts[11]));
        QVERIFY2(textsUnder(share->customTabBar()).contains(texts[12]), qPrintable(texts[12]));
    }

    // The program chooses its language at start from the locale of its environment, and its
    // command-line help is in it too.
    void theProgramStartsInTheLanguageOfItsEnvironment_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("description");
        QTest::newRow("German") << "de_DE.UTF-8"
                                << "Zeichnet den Hintergrund eines Fotos weich.";
        QTest::newRow("English") << "en_GB.UTF-8"
                                 << "Blurs the background of a photo.";
        QTest::newRow("C") << "C.UTF-8"
                           << "Blurs the background of a photo.";
    }
    void theProgramStartsInTheLanguageOfItsEnvironment()
    {
        QFETCH(QString, locale);
        QFETCH(QString, description);
        QTemporaryDir home;
        QProcess program;
        QVERIFY(test::runIsolated(
            program, QStringLiteral(MISTLENS_PROGRAM), { QStringLiteral("--help") }, home, locale));
        QCOMPARE(program.exitCode(), 0);
        const QString help = QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(help.contains(description), qPrintable(help));
    }
};

QTEST_MAIN(tst_Translations)
#include "tst_Translations.moc"
