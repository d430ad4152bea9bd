#pragma once

#include <QLocale>

class QCoreApplication;

// The operator's language: the program's own catalogue (built into the executable) and Qt's
// (buttons of boxes and dialogs, from the system's Qt translations) for the locale's
// languages; Qt's error texts, which the log quotes, stay English. With no catalogue of the
// program's for the locale, Qt's is not installed either: the texts, Qt's buttons included,
// stay as written, in English.
namespace Translations {

// Installs the translators on app for `locale` (by default the locale in force: the
// system's unless QLocale::setDefault chose another); true when the program's own catalogue
// was found for it. Call before any window, box or dialog is built.
bool install(QCoreApplication *app, const QLocale &locale = QLocale());

}
