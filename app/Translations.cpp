#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace Translations {

bool install(QCoreApplication *app, const QLocale &locale)
{
    // Only a language the program speaks: otherwise a box would read English with its
    // buttons in the locale's language.
    auto *own = new QTranslator(app);
    if (!own->load(locale, QStringLiteral("tolvane"), QStringLiteral("_"), QStringLiteral(":/translations"))) {
        delete own;
        return false;
    }
    // Qt's own texts (the buttons of boxes and dialogs) from the system's catalogue, when
    // it has one for the language.
    auto *qt = new QTranslator(app);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    QCoreApplication::installTranslator(own);
    return true;
}

}
