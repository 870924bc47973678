#include "ui/Utility.h"

#include "ui/ProgressHUD.h"
#include "ui/ViewTag.h"

#include <QWidget>

namespace ui {

void Utility::addActivityIndicatotTo(QWidget* view, const QString& withMessage)
{
    if (!view)
        return;
    removeActivityIndicatorFrom(view);
    auto* hud = new ProgressHUD(view);
    hud->setLabelText(withMessage);
    setViewTag(hud, kLoadingIndicatorTag);
    hud->show();
}

void Utility::removeActivityIndicatorFrom(QWidget* view)
{
    // Every tagged HUD among the view's own children goes, so none can be left behind.
    if (!view)
        return;
    const QList<ProgressHUD*> huds = view->findChildren<ProgressHUD*>(Qt::FindDirectChildrenOnly);
    for (ProgressHUD* hud : huds) {
        if (viewTag(hud) != kLoadingIndicatorTag)
            continue;
        hud->hide();
        hud->setParent(nullptr);
        hud->deleteLater();
    }
}

} // namespace ui
