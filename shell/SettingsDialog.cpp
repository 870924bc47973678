/*
 * Builds a dialog of check boxes bound directly to the preferences. switchBox() fills a box from
 * the current setting and sends later toggles straight to the store, so there is no apply step and
 * closing has nothing to save or undo.
 */
#include "shell/SettingsDialog.h"

#include "engine/CleanEdges.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "screens/ShareViewController.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace shell {
namespace {

    /// A box showing the switch as it is stored, storing every change under `key` at once.
    QCheckBox* switchBox(QWidget* parent, const QString& text, const QString& toolTip, bool on,
        platform::Preferences& preferences, std::string_view key)
    {
        auto* box = new QCheckBox(text, parent);
        box->setToolTip(toolTip);
        // Set before the connection is made, so showing the current state writes nothing and an
        // untouched setting stays as it was in the store.
        box->setChecked(on);
        // The lambda holds a reference to the store and a view of the key, so the store and the
        // key's characters must outlive the box.
        QObject::connect(box, &QCheckBox::toggled, parent,
            [&preferences, key](bool checked) { preferences.setBool(checked, key); });
        return box;
    }

} // namespace

SettingsDialog::SettingsDialog(platform::Preferences& preferences, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Settings"));
    fullResolution_ = switchBox(this, tr("Save at full resolution"),
        tr("Save and Share write the photo at the size it was taken; "
           "off, at the size the editor shows."),
        screens::ShareViewController::savesFullResolution(preferences), preferences,
        platform::keys::kSaveFullResolution);
    cleanEdges_ = switchBox(this,
        tr("Clean edges: keep the subject's colours out of the blurred background"),
        tr("The background is blurred from its own pixels and the subject's outline follows the "
           "photo, so no glow of the subject spreads around it; off, the whole photo is blurred "
           "behind the subject."),
        engine::cleanEdgesEnabled(preferences), preferences, platform::keys::kCleanEdges);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so this is the signal it raises.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fullResolution_);
    layout->addWidget(cleanEdges_);
    layout->addWidget(buttons);
}

} // namespace shell
