#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>

namespace {

// Qt's catalogue for what the operator sees of Qt itself: the buttons of boxes and
// dialogs, the file dialog, the text fields' menus. Qt's error texts (network, sockets,
// files, SQL) stay English: the log quotes them, and the log is English.
class QtWidgetsTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override
    {
        static const char *const shown[] = {"QPlatformTheme", "QMessageBox",      "QDialogButtonBox", "QFileDialog",
                                            "QFileSystemModel", "QLineEdit",      "QWidgetLineControl",
                                            "QWidgetTextControl", "QInputDialog", "QProgressDialog", "QScrollBar",
                                            "QShortcut",       "QAbstractSpinBox", "QSystemTrayIcon"};
        for (const char *name : shown) {
            if (context && std::strcmp(context, name) == 0)
                return QTranslator::translate(context, sourceText, disambiguation, n);
        }
        return QString();
    }
};

}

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
    // Qt's own texts from the system's catalogue, when it has one for the language.
    auto *qt = new QtWidgetsTranslator(app);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    QCoreApplication::installTranslator(own);
    return true;
}

}
