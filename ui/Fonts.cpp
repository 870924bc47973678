/*
 * Registers installed free fonts as substitutes for the two family names the screens use, and
 * builds fonts under those names.
 */
#include "ui/Fonts.h"

#include "platform/Log.h"

#include <QFontDatabase>
#include <QStringList>

namespace ui {

bool installFontStandIns()
{
    struct StandIn {
        QString family;
        QStringList candidates;
    };
    const StandIn standIns[] = {
        { kHelveticaNeue,
            { QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
                QStringLiteral("FreeSans") } },
        { kGilroyMedium,
            { QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                QStringLiteral("FreeSans") } },
    };
    const QStringList installed = QFontDatabase::families();
    bool all = true;
    for (const StandIn& standIn : standIns) {
        QStringList found;
        // The order of the candidates is their preference, and the filtered list keeps it.
        for (const QString& candidate : standIn.candidates)
            if (installed.contains(candidate, Qt::CaseInsensitive))
                found.append(candidate);
        if (found.isEmpty()) {
            all = false;
            platform::log(platform::LogTag::Ui,
                "no stand-in font installed for " + standIn.family.toStdString());
            continue;
        }
        QFont::insertSubstitutions(standIn.family, found);
    }
    return all;
}

QFont fontNamed(const QString& family, qreal points)
{
    QFont font(family);
    // Qt accepts only pixel sizes above zero, so 0.3 points, which rounds to 0, is raised to 1.
    font.setPixelSize(qMax(1, qRound(points)));
    if (family == kGilroyMedium)
        font.setWeight(QFont::Medium);
    return font;
}

} // namespace ui
