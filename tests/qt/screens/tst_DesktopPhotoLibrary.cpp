// The desktop photo library on real folders: the status it derives from what the user may do
// in the folder, the request that creates it, and its file-dialog picker.

#include "platform/qt/DesktopPhotoLibrary.h"
#include "platform/qt/ServiceSettings.h"
#include "support/Await.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>

using platform_qt::DesktopPhotoLibrary;
using platform_qt::PHAuthorizationStatus;
using platform_qt::PHPickerResult;

// Checks the desktop photo library against temporary folders, so the answers come from real
// directories and permission bits. One data-driven test prepares what stands at the library's path
// and compares the derived status; another lets the library create a missing folder and answer
// from a different thread. The picker tests drive the real QFileDialog behind the picker and read
// the outcome through a recording delegate or a preference store. In them a choice and a dismissal
// are separate steps: the dialog stays visible after Open or Escape until the picker is dismissed
// or destroyed.
Q_DECLARE_METATYPE(platform_qt::PHAuthorizationStatus)

namespace {

// Keeps one entry per call, so a cancel, which arrives as one empty list, can be told from no call
// at all.
class RecordingDelegate final : public platform_qt::PHPickerViewControllerDelegate {
public:
    void picker(platform_qt::PHPickerViewController*, const QList<PHPickerResult>& results) override
    {
        QStringList files;
        for (const PHPickerResult& result : results)
            files.append(result.filePath);
        choices.append(files);
    }
    QList<QStringList> choices;
};

} // namespace

class tst_DesktopPhotoLibrary : public QObject {
    Q_OBJECT

private slots:
    void status_data();
    void status();
    void requestCreatesTheFolder();
    void pickerPicksOneImageAndStaysUntilDismissed();
    void pickerRemembersItsFolderAndFitsTheWindow();
    void cancelledPicker();
    void settingsOpenTheFolder();
};

// The layout text is a small language that status() reads: a leading 0 means a folder with that
// mode, any other text names a special case. A new mode needs an entry in the table there as well.
void tst_DesktopPhotoLibrary::status_data()
{
    QTest::addColumn<QString>("layout"); // what stands at the library's path
    QTest::addColumn<PHAuthorizationStatus>("expected");
    QTest::newRow("no Pictures folder") << "none" << PHAuthorizationStatus::restricted;
    QTest::newRow("not created yet") << "missing" << PHAuthorizationStatus::notDetermined;
    QTest::newRow("a file in its place") << "file" << PHAuthorizationStatus::denied;
    QTest::newRow("read and write") << "0700" << PHAuthorizationStatus::authorized;
    QTest::newRow("read only") << "0500" << PHAuthorizationStatus::limited;
    QTest::newRow("no reading") << "0300" << PHAuthorizationStatus::denied;
}

void tst_DesktopPhotoLibrary::status()
{
    QFETCH(QString, layout);
    QFETCH(PHAuthorizationStatus, expected);
    // For root the access checks pass whatever the mode says, so 0500 would look writable and 0300
    // readable. The 0700 row expects full access anyway and still runs.
    if (layout.startsWith(QLatin1Char('0')) && layout != QLatin1String("0700") && ::geteuid() == 0)
        QSKIP("permission bits do not bind the superuser");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QString folder = root.filePath(QStringLiteral("Pictures"));
    if (layout == QLatin1String("none")) {
        // The library is given an empty path, which stands for having no Pictures folder.
        folder.clear();
    } else if (layout == QLatin1String("file")) {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (layout != QLatin1String("missing")) {
        QVERIFY(QDir().mkdir(folder));
        using P = QFileDevice;
        // The keys must match the mode rows of status_data(): value() gives no permissions at all
        // for a key it does not find.
        const QHash<QString, QFileDevice::Permissions> modes {
            { QStringLiteral("0700"), P::ReadOwner | P::WriteOwner | P::ExeOwner },
            { QStringLiteral("0500"), P::ReadOwner | P::ExeOwner },
            { QStringLiteral("0300"), P::WriteOwner | P::ExeOwner },
        };
        QVERIFY(QFile::setPermissions(folder, modes.value(layout)));
    }
    DesktopPhotoLibrary library(folder);
    const PHAuthorizationStatus status = library.authorizationStatusForAccessLevel();
    // Restored before the comparison, because a failing QCOMPARE returns at once and the temporary
    // folder could then be left with a child it cannot read or write during its removal. The
    // status has already been taken, so this cannot change it.
    if (!folder.isEmpty())
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(status, expected);
}

void tst_DesktopPhotoLibrary::requestCreatesTheFolder()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Neither Pictures nor Mine exists yet, so the request has to create two levels.
    const QString folder = root.filePath(QStringLiteral("Pictures/Mine"));
    DesktopPhotoLibrary library(folder);
    // Atomic because the handler writes on another thread while this one reads; -1 is the value
    // until it has run.
    std::atomic<int> answer { -1 };
    std::atomic<bool> elsewhere { false };
    QThread* const main = QThread::currentThread();
    library.requestAuthorizationForAccessLevel([&](PHAuthorizationStatus status) {
        // Stored before the answer: once the waiting thread sees the answer, it also sees this
        // flag.
        elsewhere = QThread::currentThread() != main;
        answer = static_cast<int>(status);
    });
    AWAIT_COMPARE(answer.load(), static_cast<int>(PHAuthorizationStatus::authorized));
    QVERIFY(elsewhere);
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(library.authorizationStatusForAccessLevel(), PHAuthorizationStatus::authorized);
}

void tst_DesktopPhotoLibrary::pickerPicksOneImageAndStaysUntilDismissed()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const char* name : { "a.jpg", "b.png", "c.txt" }) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QWidget window;
    window.resize(390, 844);
    window.show();
    DesktopPhotoLibrary library(folder.path());
    // One photo at most and two patterns; below, these come out as the ExistingFile mode and a
    // single "Images" filter, so c.txt does not match.
    auto picker = library.pickerWithConfiguration(
        { 1, { QStringLiteral("*.jpg"), QStringLiteral("*.png") } });
    RecordingDelegate delegate;
    picker->setDelegate(&delegate);
    picker->present(&window);

    auto* dialog = qobject_cast<QFileDialog*>(picker->view());
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->parentWidget(), &window);
    // Canonical on both sides, since the temporary folder may be reached through a symbolic link.
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(dialog->nameFilters(), QStringList { QStringLiteral("Images (*.jpg *.png)") });

    dialog->selectFile(folder.filePath(QStringLiteral("a.jpg")));
    // QFileDialog makes accept() protected while QDialog has it public, so the cast is what allows
    // the call. It is virtual, and the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept(); // Open
    QCOMPARE(delegate.choices.size(), 1);
    QCOMPARE(delegate.choices.first(), QStringList { folder.filePath(QStringLiteral("a.jpg")) });
    QVERIFY(dialog->isVisible()); // still there, under whatever its owner shows while loading

    bool done = false;
    // Becomes null when the dialog is destroyed, which happens some time after dismiss() returns.
    QPointer<QFileDialog> gone = dialog;
    picker->dismiss(true, [&done] { done = true; });
    // The picker counts as gone at once; its completion and the dialog's destruction are waited
    // for.
    QVERIFY(!picker->isPresented());
    AWAIT_VERIFY(done);
    AWAIT_VERIFY(!gone);
    // Dismissing after a choice reports nothing more to the delegate.
    QCOMPARE(delegate.choices.size(), 1);

    // Dismissing again still completes.
    bool again = false;
    picker->dismiss(false, [&again] { again = true; });
    AWAIT_VERIFY(again);
}

// The picker opens where the last photo was picked, inside even the narrowest window.
void tst_DesktopPhotoLibrary::pickerRemembersItsFolderAndFitsTheWindow()
{
    QTemporaryDir pictures, elsewhere;
    QVERIFY(pictures.isValid() && elsewhere.isValid());
    // The temporary QFile creates an empty file and closes it at the end of the statement.
    QFile(elsewhere.filePath(QStringLiteral("a.jpg"))).open(QIODevice::WriteOnly);
    QWidget window;
    window.resize(320, 568);
    window.show();
    // Declared before the library that is given its address, so it is destroyed after it.
    platform::InMemoryPreferences store;
    DesktopPhotoLibrary library(pictures.path());
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(27, 30, 37));
    library.setPickerMemory(&store, dark);
    // Each call makes a new picker, so a folder can carry over only through the library and its
    // store, not through a reused dialog.
    const auto present = [&] {
        auto picker = library.pickerWithConfiguration({ 1, {} });
        picker->present(&window);
        return picker;
    };

    auto first = present();
    auto* dialog = qobject_cast<QFileDialog*>(first->view());
    // Nothing has been remembered yet, so the library's own folder is the start.
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(pictures.path()).canonicalPath());
    QCOMPARE(dialog->palette().color(QPalette::Window), QColor(27, 30, 37));
    QVERIFY(dialog->width() <= 320 && dialog->height() <= 568);
    // The file lies outside the folder the dialog opened in; its folder is what the second picker
    // must start from.
    dialog->selectFile(elsewhere.filePath(QStringLiteral("a.jpg")));
    static_cast<QDialog*>(dialog)->accept();
    first->dismiss(false);

    auto second = present();
    dialog = qobject_cast<QFileDialog*>(second->view());
    QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(elsewhere.path()).canonicalPath());
    second->dismiss(false);

    // A remembered folder that is gone: the library's own folder again.
    store.setObject((elsewhere.path() + QStringLiteral("/gone")).toStdString(),
        platform_qt::settings::kPickerFolder);
    auto third = present();
    QCOMPARE(QDir(qobject_cast<QFileDialog*>(third->view())->directory()).canonicalPath(),
        QDir(pictures.path()).canonicalPath());
    third->dismiss(false);
}

void tst_DesktopPhotoLibrary::cancelledPicker()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QWidget window;
    window.show();
    DesktopPhotoLibrary library(folder.path());
    auto picker = library.pickerWithConfiguration({});
    RecordingDelegate delegate;
    picker->setDelegate(&delegate);
    picker->present(&window);
    QVERIFY(picker->view());
    // Escape rejects a QDialog. The delegate must hear of it as one call with no files, and the
    // dialog must stay up as it does after a choice.
    QTest::keyClick(picker->view(), Qt::Key_Escape);
    QCOMPARE(delegate.choices, QList<QStringList> { QStringList {} });
    QVERIFY(picker->view()->isVisible());
    picker.reset(); // a picker that goes takes its dialog with it
    // The dialog is a child of the window, which is still alive here, so its disappearance is the
    // picker's doing.
    AWAIT_VERIFY(window.findChildren<QFileDialog*>().isEmpty());
}

void tst_DesktopPhotoLibrary::settingsOpenTheFolder()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QList<QUrl> opened;
    const auto record = [&opened](const QUrl& url) { opened.append(url); };
    // The recorder receives the URL to open. For the existing root that is the root itself; for
    // root/missing it is the nearest folder that exists, the root again, hence two equal entries.
    DesktopPhotoLibrary(root.path(), record).openSettings();
    DesktopPhotoLibrary(root.filePath(QStringLiteral("missing")), record).openSettings();
    QCOMPARE(opened,
        (QList<QUrl> { QUrl::fromLocalFile(root.path()), QUrl::fromLocalFile(root.path()) }));
}

QTEST_MAIN(tst_DesktopPhotoLibrary)
#include "tst_DesktopPhotoLibrary.moc"
