/*
 * Shows and removes a loading indicator inside a widget and builds message boxes; a tag on the
 * indicator, not a stored pointer, lets a later call find it.
 */
#include "ui/Utility.h"

#include "ui/ProgressHUD.h"
#include "ui/ViewTag.h"

#include <QCoreApplication>
#include <QMessageBox>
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
        // Detached at once because deleteLater frees it only when control returns to the event
        // loop; until then a new search of the view would still find it.
        hud->setParent(nullptr);
        hud->deleteLater();
    }
}

QMessageBox* Utility::makeAlert(QWidget* window, const QString& title, const QString& message)
{
    auto* alert = new QMessageBox(window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowTitle(QCoreApplication::applicationName());
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::NoIcon);
    // Markup characters in the title are shown as typed, not interpreted as rich text.
    alert->setTextFormat(Qt::PlainText);
    alert->setText(title);
    alert->setInformativeText(message);
    return alert;
}

} // namespace ui
