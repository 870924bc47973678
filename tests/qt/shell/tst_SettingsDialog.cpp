// The settings dialog on the offscreen platform, over the preferences a real session reads: a
// box clicked with the mouse is stored at once, and the session's next composite follows it.

#include "engine/Compositing.h"
#include "engine/EditorManager.h"
#include "engine/ImageFile.h"
#include "engine/ImageNormalization.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "shell/SettingsDialog.h"

#include <opencv2/core.hpp>

#include <QCheckBox>
#include <QtTest>
#include <filesystem>
#include <optional>
#include <variant>

namespace {

/// A session of its own, whose queues the test serves, with the last composite it posted.
struct Session {
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager session { { preferences, notifications, dispatcher } };
    std::optional<engine::Picture> posted;
    platform::ScopedObserver observer { notifications, engine::kGetBlurredImageNotification,
        [this](const platform::Notification& n) {
            posted = std::any_cast<engine::FinalImage>(
                n.userInfo.at(std::string(engine::kFinalImageKey)))
                         .picture();
        } };

    Session()
    {
        preferences.setObject(
            std::string(MISTLENS_MODEL_PATH), platform::keys::kSegmentationModelPath);
        preferences.setFloat(5, platform::keys::kBlurIntensity);
    }

    /// The automatic blur of `photo`, run to its end: the session keeps its mask.
    void segment(const engine::Picture& photo)
    {
        session.setImageWithImage(photo);
        session.DoImageBlurWithImage(photo);
        dispatcher.drainAll();
    }

    /// The composite the session posts now, with the mask it keeps.
    engine::Picture composite()
    {
        posted.reset();
        session.blurWithImage_({});
        if (!posted)
            qFatal("the session posted no composite");
        return *posted;
    }
};

double meanDifference(const engine::Picture& a, const engine::Picture& b)
{
    return cv::norm(a.pixels(), b.pixels(), cv::NORM_L1) / double(a.pixels().total());
}

} // namespace

class tst_SettingsDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(std::filesystem::is_regular_file(MISTLENS_MODEL_PATH),
            "the segmentation model is missing: run ./test, or tools/model/fetch_model.sh "
            "resources/model/DeepLabV3.onnx");
    }

    void switchesNeverSetShowOn()
    {
        platform::InMemoryPreferences preferences;
        shell::SettingsDialog dialog(preferences);
        QVERIFY(dialog.fullResolutionBox()->isChecked());
        QVERIFY(dialog.cleanEdgesBox()->isChecked());
        // Showing them stores nothing.
        QVERIFY(std::holds_alternative<std::monostate>(
            preferences.objectForKey(platform::keys::kCleanEdges)));
        QVERIFY(std::holds_alternative<std::monostate>(
            preferences.objectForKey(platform::keys::kSaveFullResolution)));

        preferences.setBool(false, platform::keys::kCleanEdges);
        shell::SettingsDialog stored(preferences);
        QVERIFY(!stored.cleanEdgesBox()->isChecked());
        QVERIFY(stored.fullResolutionBox()->isChecked());
    }

    void cleanEdgesBoxChangesTheNextComposite()
    {
        const auto loaded = engine::loadPicture(
            std::filesystem::path(TEST_DATA_DIR) / "segmentation/coco_000000000370.jpg");
        QVERIFY(loaded);
        Session s;
        s.segment(engine::workingPicture(loaded.value()));
        const engine::Picture clean = s.composite();

        shell::SettingsDialog dialog(s.preferences);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCheckBox* box = dialog.cleanEdgesBox();
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(!box->isChecked());
        QVERIFY(
            std::holds_alternative<bool>(s.preferences.objectForKey(platform::keys::kCleanEdges)));
        QVERIFY(!s.preferences.boolForKey(platform::keys::kCleanEdges));
        const engine::Picture whole = s.composite();
        QCOMPARE(whole.pixelSize(), clean.pixelSize());
        // The whole photo behind the subject: its colours spread into the background around it
        // (2.3 levels a pixel on this photo, summed over the channels).
        QVERIFY2(meanDifference(whole, clean) > 1.0,
            qPrintable(QString::number(meanDifference(whole, clean))));

        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(s.preferences.boolForKey(platform::keys::kCleanEdges));
        QCOMPARE(meanDifference(s.composite(), clean), 0.0);
    }
};

QTEST_MAIN(tst_SettingsDialog)
#include "tst_SettingsDialog.moc"
