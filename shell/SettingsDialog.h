#pragma once

#include <QDialog>

class QCheckBox;

namespace platform {
class Preferences;
}

namespace shell {

/// The few settings a user changes by hand: whether Save and Share write the photo at its full
/// resolution (on when never set) or at the size the editor shows, and whether the automatic
/// blur keeps the subject's edges clean (on when never set). Each change is stored at once and
/// reaches the next composite. Opened with Ctrl+, from any screen. Main thread only.
class SettingsDialog final : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(platform::Preferences& preferences, QWidget* parent = nullptr);

    QCheckBox* fullResolutionBox() const { return fullResolution_; }
    QCheckBox* cleanEdgesBox() const { return cleanEdges_; }

private:
    QCheckBox* fullResolution_;
    QCheckBox* cleanEdges_;
};

} // namespace shell
