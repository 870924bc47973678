/*
 * Checks the side menu's table, header, mouse and keyboard handling, and the addresses its rows
 * open. The menus are built on recorders that note review requests and opened pages, and on
 * in-memory preferences, so a test acts on a row and then reads what was recorded. These three
 * objects live as long as the test class, and init() empties them before each run. The menu is
 * shown alone except in the selection test, where it sits inside a side-menu container as in the
 * app.
 */
#include "platform/Preferences.h"
#include "platform/qt/Fakes.h"
#include "platform/qt/ServiceSettings.h"
#include "shell/DEMOMenuViewController.h"
#include "shell/SideMenuContainer.h"
#include "support/Await.h"
#include "ui/Fonts.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using shell::DEMOMenuViewController;
using shell::IndexPath;
using shell::MenuCell;

// Lets QTest::addColumn and QFETCH carry an IndexPath. It has to stand at global scope, before the
// first use in a test table.
Q_DECLARE_METATYPE(IndexPath)

class tst_DEMOMenuViewController : public QObject {
    Q_OBJECT

private:
    // Shared by the tests and handed to each menu built. As members they outlive the menus, which
    // are local to the tests.
    platform::InMemoryPreferences settings_;
    platform_qt::RecordingStoreReview review_;
    platform_qt::RecordingWebPageOpener pages_;

    // Returns a shown menu owned by the caller, or null if its window was not exposed in time. The
    // default width of 340 is what the container gives the menu on a 390-point screen.
    std::unique_ptr<DEMOMenuViewController> menu(int width = 340)
    {
        auto m = std::make_unique<DEMOMenuViewController>(review_, pages_, settings_);
        m->resize(width, 844);
        m->show();
        if (!QTest::qWaitForWindowExposed(m.get()))
            return nullptr;
        return m;
    }

private slots:
    // Done once before any menu is built, because rows() and header() depend on font families and
    // text widths.
    void initTestCase() { ui::installFontStandIns(); }
    // Runs before each data row as well. Removing the three addresses matters because the
    // selection test expects the default ones, which a setting from another test would replace.
    void init()
    {
        review_.scenes.clear();
        pages_.opened.clear();
        for (auto key : { platform_qt::settings::kWebsiteUrl,
                 platform_qt::settings::kPrivacyPolicyUrl, platform_qt::settings::kTermsOfUseUrl })
            settings_.removeObjectForKey(key);
    }

    void tableShape()
    {
        auto m = menu();
        QCOMPARE(m->numberOfSectionsInTableView(), 2);
        QCOMPARE(m->numberOfRowsInSection(0), 1);
        QCOMPARE(m->numberOfRowsInSection(1), 3);
        // The first section has no header, so its row starts right under the menu's 184-point
        // header view.
        QCOMPARE(m->heightForHeaderInSection(0), 0.0);
        QCOMPARE(m->heightForHeaderInSection(1), 34.0);
    }

    void rows_data()
    {
        QTest::addColumn<IndexPath>("indexPath");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("top");
        // The header is 184 high; section 1 starts after its 34-point header.
        QTest::newRow("Write Review") << IndexPath { 0, 0 } << "Write Review" << 184;
        // The sums follow the table downwards: 184 + 54 + 34 = 272 for the first row of section 1,
        // then 54 more for each row, giving 326 and 380.
        QTest::newRow("Website") << IndexPath { 1, 0 } << "Website" << 184 + 54 + 34;
        QTest::newRow("Privacy policy")
            << IndexPath { 1, 1 } << "Privacy policy" << 184 + 2 * 54 + 34;
        QTest::newRow("Terms of use") << IndexPath { 1, 2 } << "Terms of use" << 184 + 3 * 54 + 34;
    }
    void rows()
    {
        QFETCH(IndexPath, indexPath);
        QFETCH(QString, title);
        QFETCH(int, top);
        auto m = menu();
        MenuCell* cell = m->cellForRowAtIndexPath(indexPath);
        QVERIFY(cell);
        QCOMPARE(cell->text(), QStringLiteral("      ") + title);
        QCOMPARE(cell->geometry(), QRect(0, top, 340, 54));
        QVERIFY(!cell->icon().isNull());
        QCOMPARE(cell->textColor(), QColor(Qt::white));
        QCOMPARE(cell->font().pixelSize(), 17);
        // The six spaces carry the text past the 25-point icon centred at (17.5, 27).
        QCOMPARE(MenuCell::iconRect(), QRectF(5, 14.5, 25, 25));
        const qreal textStart = MenuCell::kTextLeft
            + QFontMetricsF(cell->font()).horizontalAdvance(QStringLiteral("      "));
        QVERIFY2(textStart > MenuCell::iconRect().right(), qPrintable(QString::number(textStart)));
        // Row 3 is past the end in both sections, which have 1 and 3 rows, so the lookup must give
        // null instead of a cell.
        QCOMPARE(m->cellForRowAtIndexPath({ indexPath.section, 3 }), nullptr);
    }

    void header()
    {
        auto m = menu(340);
        QCOMPARE(m->headerView()->geometry(), QRect(0, 0, 340, 184));
        // The 100-point icon is centred in the 340-point width: (340 − 100) / 2 = 120.
        QCOMPARE(m->appIconView()->geometry(), QRect(120, 40, 100, 100));
        const QImage icon = m->appIconView()->pixmap().toImage();
        // Round: the corners are clear, the border white.
        QCOMPARE(qAlpha(icon.pixel(2, 2)), 0);
        // The mask sets one bit in each colour channel, so a slightly darkened 0xEF from smoothing
        // counts as 0xFF. Alpha is not masked and must be fully opaque.
        QCOMPARE(icon.pixel(icon.width() / 2, 1) | 0x00101010, qRgb(255, 255, 255));
        QLabel* name = m->appNameLabel();
        QCOMPARE(name->text(), QStringLiteral("Mistlens"));
        QCOMPARE(name->y(), 150);
        QVERIFY(qAbs(name->geometry().center().x() - 170) <= 1);
        QCOMPARE(name->font().pixelSize(), 21);
        QCOMPARE(name->font().family(), ui::kHelveticaNeue);
        // The label is exactly as large as its text needs, so the name is not cut off and its
        // centre is the centre of the text.
        QCOMPARE(name->size(), name->sizeHint());
    }

    void selectingARowActsAndDeselectsIt_data()
    {
        QTest::addColumn<IndexPath>("indexPath");
        QTest::addColumn<int>("reviews");
        QTest::addColumn<QString>("opened");
        QTest::newRow("Write Review") << IndexPath { 0, 0 } << 1 << "";
        QTest::newRow("Website") << IndexPath { 1, 0 } << 0 << "https://mistlens.example/";
        QTest::newRow("Privacy policy")
            << IndexPath { 1, 1 } << 0 << "https://mistlens.example/privacy";
        QTest::newRow("Terms of use")
            << IndexPath { 1, 2 } << 0 << "https://mistlens.example/terms";
    }
    void selectingARowActsAndDeselectsIt()
    {
        QFETCH(IndexPath, indexPath);
        QFETCH(int, reviews);
        QFETCH(QString, opened);
        auto* m = new DEMOMenuViewController(review_, pages_, settings_);
        // A 390-point container of class "other" leaves a 50-point margin, which gives the menu
        // the 340 points checked below.
        shell::SideMenuContainer container(new QWidget, m, ui::DeviceClass::other);
        container.resize(390, 844);
        container.show();
        QVERIFY(QTest::qWaitForWindowExposed(&container));
        QSignalSpy shown(&container, &shell::SideMenuContainer::menuDidShow);
        container.presentMenuViewController();
        AWAIT_COMPARE(shown.size(), 1);
        QCOMPARE(m->width(), 340);

        MenuCell* cell = m->cellForRowAtIndexPath(indexPath);
        // The click goes to the native window at the cell's position, so Qt itself has to find the
        // cell. It would miss if another widget lay over the menu, which a click sent to the cell
        // would not show.
        QTest::mouseClick(container.windowHandle(), Qt::LeftButton, {},
            cell->mapTo(&container, cell->rect().center()));
        QCOMPARE(review_.scenes.size(), reviews);
        // The review request must come from the window the menu is in, here the container's.
        if (reviews)
            QCOMPARE(review_.scenes[0]->window(), container.window());
        // An empty string in the table means that no page may open, so it is turned into an empty
        // list, not a list holding one empty address.
        QCOMPARE(pages_.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl> { QUrl(opened) });
        QVERIFY(!m->indexPathForSelectedRow());
        QVERIFY(!cell->isSelected());
        // Choosing a row clears the selection but leaves the menu open.
        QVERIFY(container.isMenuShown());
    }

    void writeReviewTwiceAsksTwice()
    {
        auto m = menu();
        MenuCell* cell = m->cellForRowAtIndexPath({ 0, 0 });
        QTest::mouseClick(cell, Qt::LeftButton);
        QTest::mouseClick(cell, Qt::LeftButton);
        QCOMPARE(review_.scenes.size(), 2);
    }

    void addressesComeFromTheSettingsAndMustBeSafe_data()
    {
        QTest::addColumn<IndexPath>("indexPath");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("opened");
        QTest::newRow("website from the settings")
            << IndexPath { 1, 0 } << "https://maker.example/home"
            << "https://maker.example/home";
        // Refused means that nothing opens at all: the expected list is empty, so falling back to
        // the default address would fail too.
        QTest::newRow("plain http website refused") << IndexPath { 1, 0 } << "http://maker.example/"
                                                    << "";
        QTest::newRow("script refused") << IndexPath { 1, 1 } << "javascript:alert(1)"
                                        << "";
        QTest::newRow("file refused") << IndexPath { 1, 2 } << "file:///etc/passwd"
                                      << "";
    }
    void addressesComeFromTheSettingsAndMustBeSafe()
    {
        QFETCH(IndexPath, indexPath);
        QFETCH(QString, setting);
        QFETCH(QString, opened);
        // The rows used here are all in section 1, so the row number alone picks the setting.
        const std::string_view key = indexPath.row == 0 ? platform_qt::settings::kWebsiteUrl
            : indexPath.row == 1                        ? platform_qt::settings::kPrivacyPolicyUrl
                                                        : platform_qt::settings::kTermsOfUseUrl;
        settings_.setObject(setting.toStdString(), key);
        auto m = menu();
        QTest::mouseClick(m->cellForRowAtIndexPath(indexPath), Qt::LeftButton);
        QCOMPARE(pages_.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl> { QUrl(opened) });
    }

    void keyboardMovesBetweenRowsAndChooses()
    {
        auto m = menu();
        QVERIFY(m);
        m->activateWindow();
        // Widgets get keyboard focus only in an active window, so this wait comes before
        // setFocus(), which passes the focus on to the first row.
        QVERIFY(QTest::qWaitForWindowActive(m.get()));
        m->setFocus();
        AWAIT_VERIFY(m->cellForRowAtIndexPath({ 0, 0 })->hasFocus());
        // Keys go to whichever widget has the focus, since it moves with every arrow. Two steps
        // down lead from {0, 0} over the section border to {1, 0} and then {1, 1}.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(m->cellForRowAtIndexPath({ 1, 1 })->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(pages_.opened,
            QList<QUrl> { QUrl(QStringLiteral("https://mistlens.example/privacy")) });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // Up went back to {1, 0}, and Space chose it just as Return does, so a second page has
        // been opened.
        QCOMPARE(pages_.opened.size(), 2);
    }
};

QTEST_MAIN(tst_DEMOMenuViewController)
#include "tst_DEMOMenuViewController.moc"
