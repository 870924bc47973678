/*
 * Puts a stack of screens inside a side-menu container and checks pushing, popping, Escape and the
 * menu. Each test builds a fresh Frame, changes the stack through it and reads back the top
 * screen, the list of screens, their geometry or their visibility. The list changes as soon as a
 * push or pop is called, while an animated slide runs on, so tests compare the list at once and
 * wait where they need the end of the slide. Tests that send keys wait for the window to be active
 * first.
 */
#include "shell/DEMONavigationController.h"
#include "shell/SideMenuContainer.h"
#include "support/Await.h"
#include "ui/Utility.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

using shell::DEMONavigationController;

namespace {

// A screen with a Back of its own, as the editors have.
class ScreenWithBack final : public QWidget, public ui::BackNavigable {
public:
    // Only counts, so a test can tell that the screen was asked to go back and was not popped.
    void navigateBack() override { ++backs; }
    int backs = 0;
};

} // namespace

class tst_DEMONavigationController : public QObject {
    Q_OBJECT

private:
    // The stack inside a side-menu container, shown as the app shows it.
    struct Frame {
        // The one owning member: the container goes with the Frame, while the two plain pointers
        // below are never deleted by the tests.
        std::unique_ptr<shell::SideMenuContainer> container;
        DEMONavigationController* navigation = nullptr;
        QWidget* root = nullptr;
    };
    static Frame frame()
    {
        // Built from the inside out, since the stack needs its root and the container needs the
        // stack.
        Frame f;
        f.root = new QWidget;
        f.navigation = new DEMONavigationController(f.root);
        f.container = std::make_unique<shell::SideMenuContainer>(
            f.navigation, new QWidget, ui::DeviceClass::other);
        f.container->resize(390, 844);
        f.container->show();
        // The Escape tests wait for an active window, so activation is requested here.
        f.container->activateWindow();
        return f;
    }

private slots:
    void pushSlidesTheScreenInAndHidesTheOneBelow()
    {
        Frame f = frame();
        QVERIFY(QTest::qWaitForWindowExposed(f.container.get()));
        auto* screen = new QWidget;
        f.navigation->pushViewController(screen, true);
        QCOMPARE(f.navigation->topViewController(), screen);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // argument.
        QCOMPARE(f.navigation->viewControllers(), (QList<QWidget*> { f.root, screen }));
        // The list already holds the new screen although its slide has only begun.
        QVERIFY(f.navigation->isTransitioning());
        QVERIFY(screen->x() > 0); // starts off to the right
        AWAIT_VERIFY(!f.navigation->isTransitioning());
        QCOMPARE(screen->geometry(), f.navigation->rect());
        QVERIFY(screen->isVisible());
        QVERIFY(!f.root->isVisible());
    }

    void popDestroysTheScreenButNeverTheRoot()
    {
        Frame f = frame();
        // QPointer turns null when the widget is destroyed, so the test can watch for the deletion
        // without a dangling pointer.
        QPointer<QWidget> screen = new QWidget;
        f.navigation->pushViewController(screen, false);
        // The popped screen is handed back still alive; its destruction comes later, from the
        // event loop, hence the wait below.
        QCOMPARE(f.navigation->popViewControllerAnimated(true), screen.data());
        QCOMPARE(f.navigation->topViewController(), f.root);
        QVERIFY(f.root->isVisible());
        AWAIT_VERIFY(!screen);
        QCOMPARE(f.root->geometry(), f.navigation->rect());
        // With only the root left, a pop returns null and leaves the list as it was.
        QCOMPARE(f.navigation->popViewControllerAnimated(true), nullptr);
        QCOMPARE(f.navigation->viewControllers(), QList<QWidget*> { f.root });
    }

    void popToRootDestroysEveryScreenAboveIt()
    {
        Frame f = frame();
        QList<QPointer<QWidget>> screens;
        for (int i = 0; i < 3; ++i) {
            screens << new QWidget;
            f.navigation->pushViewController(screens.last(), false);
        }
        // The list shrinks from four entries to one at once; the three screens are destroyed
        // afterwards.
        f.navigation->popToRootViewControllerAnimated(true);
        QCOMPARE(f.navigation->viewControllers(), QList<QWidget*> { f.root });
        AWAIT_VERIFY(!screens[0] && !screens[1] && !screens[2]);
        QVERIFY(f.root->isVisible());
    }

    void aSecondPushFinishesTheFirst()
    {
        Frame f = frame();
        QVERIFY(QTest::qWaitForWindowExposed(f.container.get()));
        auto* first = new QWidget;
        auto* second = new QWidget;
        f.navigation->pushViewController(first, true);
        f.navigation->pushViewController(second, true);
        // The first slide is complete at once; the first screen now lies under the second.
        QCOMPARE(first->geometry(), f.navigation->rect());
        QVERIFY(!f.root->isVisible());
        // Only the second slide is still running, so its screen is still to the right of its final
        // place.
        QVERIFY(second->x() > 0);
        AWAIT_VERIFY(!f.navigation->isTransitioning());
        QVERIFY(!first->isVisible());
        QCOMPARE(second->geometry(), f.navigation->rect());
        QCOMPARE(f.navigation->viewControllers().size(), 3);
    }

    void escapeGoesBack()
    {
        Frame f = frame();
        QVERIFY(QTest::qWaitForWindowActive(f.container.get()));
        // Keys go to the window and not to a particular screen, so the test does not choose who
        // handles them.
        QWindow* window = f.container->windowHandle();

        // A screen without a Back of its own is popped.
        QPointer<QWidget> plain = new QWidget;
        f.navigation->pushViewController(plain, false);
        QTest::keyClick(window, Qt::Key_Escape);
        QCOMPARE(f.navigation->topViewController(), f.root);
        // Lets the slide of this pop end before the next screen is pushed.
        AWAIT_VERIFY(!f.navigation->isTransitioning());

        // A screen with one decides for itself.
        auto* editor = new ScreenWithBack;
        f.navigation->pushViewController(editor, false);
        QTest::keyClick(window, Qt::Key_Escape);
        // One call and an unchanged top: the screen's own Back replaces the pop, it does not come
        // on top of it.
        QCOMPARE(editor->backs, 1);
        QCOMPARE(f.navigation->topViewController(), editor);

        // Not while the screen shows its loading indicator.
        ui::Utility::addActivityIndicatotTo(editor, QStringLiteral("Applying"));
        QTest::keyClick(window, Qt::Key_Escape);
        // Still 1: the key press during the indicator was dropped, not queued, as the count of 2
        // after its removal confirms.
        QCOMPARE(editor->backs, 1);
        ui::Utility::removeActivityIndicatorFrom(editor);
        QTest::keyClick(window, Qt::Key_Escape);
        QCOMPARE(editor->backs, 2);

        // At the root Escape does nothing.
        f.navigation->popToRootViewControllerAnimated(false);
        QTest::keyClick(window, Qt::Key_Escape);
        QCOMPARE(f.navigation->topViewController(), f.root);
    }

    void showMenuOpensTheContainersMenu()
    {
        Frame f = frame();
        QVERIFY(QTest::qWaitForWindowActive(f.container.get()));
        QVERIFY(!f.container->isMenuShown());
        f.navigation->showMenu();
        QVERIFY(f.container->isMenuShown());
        // Escape now closes the menu instead of going back.
        auto* screen = new QWidget;
        // Gives Escape something to pop; with the root alone, an unchanged stack would prove
        // nothing.
        f.navigation->pushViewController(screen, false);
        QTest::keyClick(f.container->windowHandle(), Qt::Key_Escape);
        QVERIFY(!f.container->isMenuShown());
        QCOMPARE(f.navigation->topViewController(), screen);
    }

    void screensFindTheirStack()
    {
        Frame f = frame();
        auto* screen = new QWidget;
        // Not pushed itself, so its stack can only be found through its parent.
        auto* child = new QWidget(screen);
        f.navigation->pushViewController(screen, false);
        QCOMPARE(ui::navigationStackOf(child), f.navigation);
        // The container lies above the stack, and the search does not go down into children.
        QCOMPARE(ui::navigationStackOf(f.container.get()), nullptr);
    }
};

QTEST_MAIN(tst_DEMONavigationController)
#include "tst_DEMONavigationController.moc"
