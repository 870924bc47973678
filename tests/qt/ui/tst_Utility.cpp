/*
 * Checks the loading indicator that Utility puts over a view, and the tag search ui::viewWithTag
 * that the tests use to find it. A view holds at most one indicator, which follows the view's
 * size, stays above its siblings and takes their clicks until it is removed. The click test shows
 * a real window and clicks through its handle, so Qt decides which widget receives the event.
 */
#include "support/Await.h"
#include "ui/ProgressHUD.h"
#include "ui/Utility.h"
#include "ui/ViewTag.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using ui::Utility;

namespace {

// The search covers the whole subtree, and the tag filter leaves out any ProgressHUD that is not a
// loading indicator.
QList<ui::ProgressHUD*> indicatorsIn(QWidget* view)
{
    QList<ui::ProgressHUD*> found;
    for (ui::ProgressHUD* hud : view->findChildren<ui::ProgressHUD*>())
        if (ui::viewTag(hud) == ui::kLoadingIndicatorTag)
            found << hud;
    return found;
}

} // namespace

class tst_Utility : public QObject {
    Q_OBJECT

private slots:
    void addedTwiceRemovedOnceLeavesNone()
    {
        QWidget view;
        view.resize(390, 844);
        Utility::addActivityIndicatotTo(&view, QStringLiteral("Applying"));
        Utility::addActivityIndicatotTo(&view, QStringLiteral("Loading..."));
        // Adding is not counted: the second call leaves one indicator with the newer text, so a
        // single removal is enough.
        QCOMPARE(indicatorsIn(&view).size(), 1);
        auto* hud
            = qobject_cast<ui::ProgressHUD*>(ui::viewWithTag(&view, ui::kLoadingIndicatorTag));
        QVERIFY(hud);
        QCOMPARE(hud->labelText(), QStringLiteral("Loading..."));
        // The view itself is never shown, so isVisible() would be false; isVisibleTo() asks
        // whether the indicator would appear along with it.
        QVERIFY(hud->isVisibleTo(&view));

        Utility::removeActivityIndicatorFrom(&view);
        // No event loop runs in between, so the indicator must have left the widget tree when the
        // call returns.
        QCOMPARE(indicatorsIn(&view).size(), 0);
        QCOMPARE(ui::viewWithTag(&view, ui::kLoadingIndicatorTag), nullptr);
    }

    void removingWhereThereIsNoneChangesNothing()
    {
        QWidget view;
        auto* button = new QPushButton(&view);
        ui::setViewTag(button, 333);
        Utility::removeActivityIndicatorFrom(&view);
        QCOMPARE(view.children().size(), 1);
        QCOMPARE(ui::viewWithTag(&view, 333), button);
        // A null view is accepted and does nothing.
        Utility::removeActivityIndicatorFrom(nullptr);
    }

    void indicatorCoversTheViewAndTakesItsClicks()
    {
        QWidget view;
        view.resize(320, 568);
        auto* button = new QPushButton(QStringLiteral("Start"), &view);
        button->setGeometry(100, 400, 120, 50);
        QSignalSpy clicked(button, &QPushButton::clicked);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        Utility::addActivityIndicatotTo(&view, QStringLiteral("Loading..."));
        QWidget* hud = ui::viewWithTag(&view, ui::kLoadingIndicatorTag);
        QCOMPARE(hud->geometry(), view.rect());
        // A widget added later still lies under the indicator.
        auto* later = new QPushButton(QStringLiteral("Later"), &view);
        later->setGeometry(10, 10, 80, 40);
        later->show();
        // A new child starts on top of its siblings, so the indicator has to be raised again; the
        // wait leaves time for that.
        AWAIT_COMPARE(view.childAt(QPoint(20, 20)), hud);
        // The point lies inside the Start button, which spans x 100 to 219 and y 400 to 449.
        QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, QPoint(160, 425));
        QCOMPARE(clicked.size(), 0);

        view.resize(390, 844);
        QCOMPARE(hud->geometry(), QRect(0, 0, 390, 844));

        Utility::removeActivityIndicatorFrom(&view);
        // The same click now arrives, which shows that the indicator, not a wrong position,
        // stopped the earlier one.
        QTest::mouseClick(view.windowHandle(), Qt::LeftButton, {}, QPoint(160, 425));
        QCOMPARE(clicked.size(), 1);
    }

    void viewWithTagSearchesDepthFirstInOrder_data()
    {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the view itself") << 7 << "root";
        QTest::newRow("a child before a later sibling's descendants") << 444 << "first";
        QTest::newRow("a grandchild before a later sibling") << 333 << "grandchild";
        QTest::newRow("only in a later branch") << 124 << "second";
        QTest::newRow("nowhere") << 555 << "";
        QTest::newRow("only in a window of its own") << 1099 << "";
    }
    void viewWithTagSearchesDepthFirstInOrder()
    {
        QFETCH(int, tag);
        QFETCH(QString, expected);
        QWidget root;
        root.setObjectName(QStringLiteral("root"));
        ui::setViewTag(&root, 7);
        auto* first = new QWidget(&root);
        first->setObjectName(QStringLiteral("first"));
        ui::setViewTag(first, 444);
        auto* grandchild = new QWidget(first);
        grandchild->setObjectName(QStringLiteral("grandchild"));
        ui::setViewTag(grandchild, 333);
        auto* second = new QWidget(&root);
        second->setObjectName(QStringLiteral("second"));
        ui::setViewTag(second, 333);
        auto* secondChild = new QWidget(second);
        // Shares its final tag with its parent second, so the search must test a widget before its
        // children. It has no object name, so a wrong hit would fail the comparison.
        ui::setViewTag(secondChild, 124);
        second->setObjectName(QStringLiteral("second"));
        ui::setViewTag(second, 124);
        // A child of root as an object, but a window on screen; the search does not enter it, so
        // tag 1099 is not found.
        auto* dialog = new QWidget(&root, Qt::Window);
        ui::setViewTag(dialog, 1099);

        QWidget* found = ui::viewWithTag(&root, tag);
        QCOMPARE(found ? found->objectName() : QString(), expected);
    }
};

QTEST_MAIN(tst_Utility)
#include "tst_Utility.moc"
