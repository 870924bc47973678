#pragma once

#include <QLocale>

namespace ui {

/// Installs the program's translation for `locale` (":/translations/mistlens_<language>.qm",
/// chosen by the locale's UI languages) and, in the language found, Qt's own translation of its
/// standard dialogs when the system has it installed. The translations of an earlier call are
/// removed first. A locale without a catalogue, English among them, keeps the program's own
/// texts. Returns true when the program's translation was found. Call after the application
/// object exists and before the widgets are built; main thread only.
bool installTranslations(const QLocale& locale = QLocale::system());

} // namespace ui
