/*
 * Drives a QN_TabBar with simulated clicks and checks its layout, the lifetime of its items and
 * labels, and the two stages of a tap. A tap changes the item pictures at once, while the delegate
 * call and then the title colours follow later from the event loop; until that is done the bar is
 * busy and drops further selections. RecordingDelegate notes the bar's state at the moment of the
 * call, and the AWAIT macros give the delayed stage time to arrive. The current DeviceProfile is
 * shared by the tests and put back after each one.
 */
#include "platform/Log.h"
#include "support/Await.h"
#include "ui/DeviceProfile.h"
#include "ui/Palette.h"
#include "ui/QN_TabBar.h"
#include "ui/QN_TabBarDelegate.h"
#include "ui/QN_TabBarItem.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QtTest>
#include <memory>

using ui::QN_TabBar;
using ui::QN_TabBarItem;

namespace {

// A flat picture: its colour alone tells one item image from another in a comparison.
QPixmap solid(const QColor& color)
{
    QPixmap pixmap(24, 24);
    pixmap.fill(color);
    return pixmap;
}

// The item has no parent yet; the caller hands it to a bar through setItems. Its first picture
// differs in colour from the other two, so a change of picture is visible.
QN_TabBarItem* makeItem(int tag)
{
    return new QN_TabBarItem(solid(Qt::gray), solid(Qt::cyan), solid(Qt::cyan), tag);
}

// Remembers every selection, and may act from inside the call.
class RecordingDelegate final : public ui::QN_TabBarDelegate {
public:
    void qnTabBar(QN_TabBar* bar, QN_TabBarItem* didSelectItem) override
    {
        // The busy flag has to be read here, because it is cleared again by the time a test can
        // look.
        calls.append({ bar, didSelectItem, bar->isItemClickInProgress() });
        // Buttons and labels run in parallel, so the item's position finds its title. The item
        // must be one of the bar's buttons, or there is no label to read.
        titleWasWhiteDuringCall = bar->lables()
                                      .value(bar->buttons().indexOf(didSelectItem))
                                      ->palette()
                                      .color(QPalette::WindowText)
            == ui::palette::text();
        // Runs after the call is recorded, so a callback that re-enters the bar finds it already
        // counted.
        if (duringCall)
            duringCall();
    }
    // The arguments of one delegate call and the busy flag at that moment. The pointers are not
    // owned and last only as long as the bar and its items.
    struct Call {
        QN_TabBar* bar;
        QN_TabBarItem* item;
        bool busy;
    };
    QList<Call> calls;
    // Overwritten by each call, so it describes the latest one.
    bool titleWasWhiteDuringCall = false;
    std::function<void()> duringCall;
};

// Titles are coloured through the label's palette, so this role tells an accented title from a
// plain one.
QColor titleColor(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

} // namespace

class tst_QN_TabBar : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, so a profile chosen by
    // layout() does not reach the next test.
    void cleanup() { ui::DeviceProfile::setCurrent(*ui::DeviceProfile::named(u"other")); }

    void layout_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("titlePixels");
        QTest::newRow("phone, three tools") << "other" << 390 << 64 << 3 << 12;
        // 320 / 6 is 53.33, so the rounded edges 0, 53, 107, 160, 213, 267 and 320 give slots of
        // 53 or 54 pixels.
        QTest::newRow("phone, uneven slots") << "phone568" << 320 << 49 << 6 << 12;
        // 834 / 4 is 208.5, which exercises the rounding of exact halves: the edges are 0, 209,
        // 417, 626 and 834.
        QTest::newRow("tablet, four slots") << "tablet" << 834 << 90 << 4 << 14;
    }
    void layout()
    {
        QFETCH(QString, device);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, count);
        QFETCH(int, titlePixels);
        // The title size depends on the profile, 12 pixels or 14, so it is chosen before the bar
        // exists.
        ui::DeviceProfile::setCurrent(*ui::DeviceProfile::named(device));
        QN_TabBar bar(QRect(0, 100, width, height));
        QStringList titles;
        QList<QN_TabBarItem*> items;
        for (int i = 0; i < count; ++i) {
            titles << QStringLiteral("Tool %1").arg(i);
            items << makeItem(1000 + i);
        }
        // Titles go in before the items, since setItems builds the labels that carry them.
        bar.setItemTitleArray(titles);
        bar.setItems(items);

        const double slot = static_cast<double>(width) / count;
        QCOMPARE(bar.buttonWidth(), static_cast<float>(slot));
        QCOMPARE(bar.buttonHeight(), static_cast<float>(height));
        QCOMPARE(bar.buttons(), items);
        QCOMPARE(bar.lables().size(), count);
        for (int i = 0; i < count; ++i) {
            const QRect item = items[i]->geometry();
            // Slots meet without gaps: each starts where the last ended.
            QCOMPARE(item.left(), qRound(i * slot));
            // Edges are rounded, not widths: with slots of 53.33 the second item runs from 53 to
            // 107. Six rounded widths of 53 would cover only 318 of 320 pixels. The sum is used
            // because QRect::right() is one less than left() + width().
            QCOMPARE(item.left() + item.width(), qRound((i + 1) * slot));
            // The item keeps the bar's full height but starts 6 pixels above it, so it ends at
            // height - 6. Its label starts at height - 20, and the two overlap by 14 pixels.
            QCOMPARE(item.top(), -6);
            QCOMPARE(item.height(), height);
            const QLabel* label = bar.lables()[i];
            QCOMPARE(label->geometry(), QRect(item.left(), height - 20, item.width(), 20));
            QCOMPARE(label->text(), titles[i]);
            QCOMPARE(label->font().pixelSize(), titlePixels);
            QCOMPARE(titleColor(label), ui::palette::text());
        }
    }

    void repeatedItemEndsInItsLastPosition()
    {
        // The editors' top bar: back, one blank item passed four times, done.
        QN_TabBar bar(QRect(0, 0, 390, 50));
        QN_TabBarItem* back = makeItem(100);
        QN_TabBarItem* blank = new QN_TabBarItem({}, {}, {}, 101);
        QN_TabBarItem* done = makeItem(200);
        // Six entries but three widgets: each entry takes a slot of 390 / 6 = 65 pixels and gets a
        // label, while the repeated item can only be in one place. The last entry wins, at index
        // 4, which is x = 260.
        bar.setItems({ back, blank, blank, blank, blank, done });

        QCOMPARE(bar.buttons().size(), 6);
        QCOMPARE(bar.lables().size(), 6);
        QCOMPARE(bar.findChildren<QN_TabBarItem*>().size(), 3);
        QCOMPARE(blank->geometry().left(), qRound(4 * 65.0));
        QCOMPARE(done->geometry().left(), 325);
        // Slots 2 to 4 are empty space: nothing but the bar is there.
        QCOMPARE(bar.childAt(QPoint(qRound(1.5 * 65), 5)), nullptr);
        for (const QLabel* label : bar.lables())
            QVERIFY(label->text().isEmpty());
    }

    void relayoutKeepsPassedItemsAndDestroysTheOthers()
    {
        QN_TabBar bar(QRect(0, 0, 300, 50));
        // A QPointer becomes null when its object is destroyed, so the checks below can detect
        // deletion without touching freed memory.
        QPointer<QN_TabBarItem> kept = makeItem(1);
        QPointer<QN_TabBarItem> dropped = makeItem(2);
        bar.setItems({ kept, dropped });
        QPointer<QLabel> oldLabel = bar.lables().first();
        bar.setItems({ kept, makeItem(3), makeItem(4) });
        QVERIFY(kept);
        // No event loop runs after setItems, so items left out of the new list are destroyed
        // before it returns. A caller must not keep plain pointers to them.
        QVERIFY(!dropped);
        QVERIFY(!oldLabel);
        // The kept item is laid out again: its slot shrinks from 300 / 2 = 150 to 300 / 3 = 100.
        QCOMPARE(kept->geometry().width(), 100);
        QCOMPARE(bar.lables().size(), 3);
    }

    void twoTapsWithinTheDelayCallTheDelegateOnce()
    {
        QN_TabBar bar(QRect(0, 0, 300, 60));
        RecordingDelegate delegate;
        bar.setDelegate(&delegate);
        QN_TabBarItem* first = makeItem(1000);
        QN_TabBarItem* second = makeItem(3000);
        bar.setItemTitleArray({ QStringLiteral("AutoBlur"), QStringLiteral("Filters") });
        bar.setItems({ first, second });
        QStringList logged;
        // The sink writes to logged by reference, so logged is declared first and outlives it.
        platform::ScopedLogSink sink([&logged](platform::LogTag, std::string_view text) {
            logged << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        });

        // Started before the first tap, so the time measured covers the whole delay; a slow
        // machine can only lengthen it.
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(first, Qt::LeftButton);
        QTest::mouseClick(second, Qt::LeftButton);
        QVERIFY(delegate.calls.isEmpty()); // never inside the tap
        QVERIFY(bar.isItemClickInProgress());
        // Exactly one line: the accepted tap logs nothing, the dropped one logs the busy text.
        QCOMPARE(logged, QStringList { QString::fromLatin1(QN_TabBar::kBusyLogText.data()) });

        AWAIT_COMPARE(delegate.calls.size(), 1);
        QVERIFY(clock.elapsed() >= QN_TabBar::kDeferredCallMs);
        QCOMPARE(delegate.calls[0].item, first);
        QCOMPARE(delegate.calls[0].bar, &bar);
        // The flag is still set inside the call and cleared afterwards, so the bar is not free for
        // a new tap until the delegate has returned.
        QVERIFY(delegate.calls[0].busy);
        QVERIFY(!bar.isItemClickInProgress());
        // The dropped tap left no trace.
        QCOMPARE(bar.curSelectedItem(), first);
        QVERIFY(!second->isSelected());
        // Pixmaps have no equality operator, so their contents are compared as images.
        QCOMPARE(second->normalStateImage().toImage(), second->assignedImage().toImage());
        QCOMPARE(titleColor(bar.lables()[1]), ui::palette::text());
    }

    void tapOnTheSelectedItemCallsAgain()
    {
        QN_TabBar bar(QRect(0, 0, 300, 60));
        RecordingDelegate delegate;
        bar.setDelegate(&delegate);
        QN_TabBarItem* item = makeItem(1000);
        bar.setItems({ item, makeItem(2000) });
        QTest::mouseClick(item, Qt::LeftButton);
        AWAIT_COMPARE(delegate.calls.size(), 1);
        // A tap on the selected item is neither ignored nor a deselection. It takes the same
        // delayed path, so the count is still one right after it.
        QTest::mouseClick(item, Qt::LeftButton);
        QVERIFY(bar.isItemClickInProgress());
        QCOMPARE(delegate.calls.size(), 1);
        AWAIT_COMPARE(delegate.calls.size(), 2);
        QCOMPARE(delegate.calls[1].item, item);
        QVERIFY(item->isSelected());
    }

    void selectedImageAtOnceAccentTitleOnlyAfterTheDelay()
    {
        QN_TabBar bar(QRect(0, 0, 300, 60));
        RecordingDelegate delegate;
        bar.setDelegate(&delegate);
        QN_TabBarItem* a = makeItem(1000);
        QN_TabBarItem* b = makeItem(3000);
        QN_TabBarItem* c = makeItem(1000); // shares a's tag
        bar.setItemTitleArray({ QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") });
        bar.setItems({ a, b, c });

        // Selects b first, so that the tap on a has an earlier selection to undo.
        QTest::mouseClick(b, Qt::LeftButton);
        AWAIT_COMPARE(delegate.calls.size(), 1);
        QTest::mouseClick(a, Qt::LeftButton);
        // At once: a shows its selected image, b its assigned one; titles are unchanged.
        QCOMPARE(a->normalStateImage().toImage(), a->selectedImage().toImage());
        QCOMPARE(b->normalStateImage().toImage(), b->assignedImage().toImage());
        QVERIFY(!b->isSelected());
        QCOMPARE(titleColor(bar.lables()[0]), ui::palette::text());
        // The title of b keeps the accent from the first tap; titles lag behind the pictures until
        // the delayed stage.
        QCOMPARE(titleColor(bar.lables()[1]), ui::palette::accent());

        // Waits for the colour and not for the call count, as recolouring is the last step.
        AWAIT_COMPARE(titleColor(bar.lables()[0]), ui::palette::accent());
        QVERIFY(delegate.titleWasWhiteDuringCall); // recoloured after the delegate call
        QCOMPARE(titleColor(bar.lables()[1]), ui::palette::text());
        QCOMPARE(titleColor(bar.lables()[2]), ui::palette::accent()); // same tag lights up too
    }

    void selectionFromInsideTheDelegateIsDropped()
    {
        QN_TabBar bar(QRect(0, 0, 300, 60));
        RecordingDelegate delegate;
        bar.setDelegate(&delegate);
        QN_TabBarItem* a = makeItem(1);
        QN_TabBarItem* b = makeItem(2);
        bar.setItems({ a, b });
        // Re-enters the bar while it is busy, so b is dropped just as a second tap would be.
        delegate.duringCall = [&] { bar.tabBarItemClicked(b); };
        // Swallows the busy message that the nested selection causes.
        platform::ScopedLogSink quiet([](platform::LogTag, std::string_view) {});
        QTest::mouseClick(a, Qt::LeftButton);
        // The flag clears only after the delegate has returned, so by then the nested selection
        // has been tried.
        AWAIT_VERIFY(!bar.isItemClickInProgress());
        QCOMPARE(delegate.calls.size(), 1);
        QCOMPARE(bar.curSelectedItem(), a);
        QVERIFY(!b->isSelected());
    }

    void barWithoutTitlesTapsAsUsual()
    {
        QN_TabBar bar(QRect(0, 0, 200, 50));
        RecordingDelegate delegate;
        bar.setDelegate(&delegate);
        QN_TabBarItem* item = makeItem(10000);
        bar.setItems({ item, makeItem(11) });
        // Labels exist even without titles, with empty text, so code that walks both lists needs
        // no special case.
        for (const QLabel* label : bar.lables())
            QVERIFY(label->text().isEmpty());
        QTest::mouseClick(item, Qt::LeftButton);
        AWAIT_COMPARE(delegate.calls.size(), 1);
        QCOMPARE(delegate.calls[0].item->tag(), 10000);
    }

    void clicksOnATitleReachItsItem()
    {
        // The labels lie over the lower part of the items and let clicks through.
        QWidget window;
        window.resize(300, 200);
        QN_TabBar* bar = new QN_TabBar(QRect(0, 100, 300, 60), &window);
        RecordingDelegate delegate;
        bar->setDelegate(&delegate);
        QN_TabBarItem* item = makeItem(12);
        bar->setItemTitleArray({ QStringLiteral("Share"), QStringLiteral("Save") });
        bar->setItems({ item, makeItem(11) });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Label geometry is relative to the bar, but the click is given in window coordinates. The
        // label's centre (74, 49) plus the bar's offset (0, 100) gives (74, 149).
        const QPoint onTitle = bar->lables()[0]->geometry().center() + bar->pos();
        // Sent to the window and not to a widget, so Qt's own hit testing picks the receiver. A
        // click sent straight to the item would pass even if the label blocked the mouse.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onTitle);
        AWAIT_COMPARE(delegate.calls.size(), 1);
        QCOMPARE(delegate.calls[0].item, item);
    }

    void pendingCallStillRunsForABarTakenOffItsScreen()
    {
        QWidget screen;
        RecordingDelegate delegate;
        auto* bar = new QN_TabBar(QRect(0, 0, 200, 50), &screen);
        bar->setDelegate(&delegate);
        QN_TabBarItem* item = makeItem(1);
        bar->setItems({ item });
        bar->tabBarItemClicked(item);
        // Takes ownership before the bar loses its parent, after which the screen no longer
        // deletes it. The bar stays alive, so the pending call can still run.
        const std::unique_ptr<QN_TabBar> removed(bar);
        removed->setParent(nullptr);
        AWAIT_COMPARE(delegate.calls.size(), 1);
    }
};

QTEST_MAIN(tst_QN_TabBar)
#include "tst_QN_TabBar.moc"
