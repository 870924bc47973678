#include "shell/SettingsDialog.h"

#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "screens/ShareViewController.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace shell {

SettingsDialog::SettingsDialog(platform::Preferences& preferences, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Settings"));
    fullResolution_ = new QCheckBox(tr("Save at full resolution"), this);
    fullResolution_->setToolTip(tr("Save and Share write the photo at the size it was taken; "
                                   "off, at the size the editor shows."));
    fullResolution_->setChecked(screens::ShareViewController::savesFullResolution(preferences));
    connect(fullResolution_, &QCheckBox::toggled, this,
        [&preferences](bool on) { preferences.setBool(on, platform::keys::kSaveFullResolution); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fullResolution_);
    layout->addWidget(buttons);
}

} // namespace shell
