#include "app/Startup.h"
#include "app/WidgetUserInteraction.h"

#ifdef QT_QML_DEBUG
// Built with TOLVANE_QML_DEBUG only: lets a QML debugger attach.
#include <QQmlDebuggingEnabler>
static QQmlDebuggingEnabler qmlDebuggingEnabler(true);
#endif

int main(int argc, char *argv[])
{
    WidgetUserInteraction interaction;
    return runApplication(argc, argv, &interaction);
}
