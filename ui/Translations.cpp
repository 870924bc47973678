#include "ui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QList>
#include <QPointer>
#include <QTranslator>

namespace ui {
namespace {

    // The translators installed by the last call, owned by the application object.
    QList<QPointer<QTranslator>>& installed()
    {
        static QList<QPointer<QTranslator>> translators;
        return translators;
    }

    bool install(const QLocale& locale, const QString& name, const QString& folder)
    {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(locale, name, QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator)) {
            installed().append(translator);
            return true;
        }
        delete translator;
        return false;
    }

} // namespace

bool installTranslations(const QLocale& locale)
{
    for (const QPointer<QTranslator>& translator : std::as_const(installed()))
        delete translator.data(); // which also uninstalls it
    installed().clear();

    if (!install(locale, QStringLiteral("mistlens"), QStringLiteral(":/translations")))
        return false;
    // Qt's dialogs speak the language the program found, so that one window never mixes two.
    const QLocale found(installed().constLast()->language());
    install(found, QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return true;
}

} // namespace ui
