/*
 * Turns the argument list into a CommandLine value with a single QCommandLineParser pass, and
 * supplies the help and version texts the caller prints. Help wins over version, and both win over
 * a parse error. The autostart flag and the first positional argument are recorded whatever the
 * request turns out to be.
 */
#include "app/CommandLine.h"

#include "app/AutostartEntry.h"
#include "base/AppVersion.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

CommandLine CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    // "-h" and "--help" alike; Qt's own options (-platform, -style) are taken off by the
    // application object before the full parse.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringLiteral("version"));
    // mid(2) strips the leading "--", so the flag's name is written in one place, shared with the
    // autostart entry.
    const QCommandLineOption autostart(AutostartEntry::option().mid(2));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(autostart);

    CommandLine line;
    // parse() rather than process(): nothing is printed and the program does not exit; a failure
    // is only reported through errorText().
    const bool parsed = parser.parse(arguments);
    // A question is answered even beside an option this program does not know.
    if (parser.isSet(help)) {
        line.m_request = Request::Help;
    } else if (parser.isSet(version)) {
        line.m_request = Request::Version;
    } else if (!parsed) {
        line.m_request = Request::Error;
        line.m_errorText = parser.errorText();
    }
    // Recorded for every request, including Error and Help.
    line.m_autostart = parser.isSet(autostart);
    const QStringList positional = parser.positionalArguments();
    // Any further positional arguments are dropped.
    if (!positional.isEmpty())
        line.m_packagePath = positional.first();
    return line;
}

QString CommandLine::helpText()
{
    return QStringLiteral(
        "Usage: tolvane-downloader [options] [package.orvdcp]\n"
        "Downloads the DCPs ordered on the Tarn portal onto a cinema server or a USB\n"
        "drive.\n"
        "\n"
        "Arguments:\n"
        "  package.orvdcp  an order package from Tarn, opened after the login as\n"
        "                  LOAD FILE opens it (-- before a name that starts with -)\n"
        "\n"
        "Options:\n"
        "  -h, --help      show this help and exit\n"
        "  --version       show the version and exit\n"
        "  --autostart     start as the desktop session does: resume the catalogue's\n"
        "                  downloads without the login, which is asked for only when a\n"
        "                  package is opened\n"
        "\n"
        "Files:\n"
        "  orvdownloader.4.sqlite (the catalogue) and debug.log are kept beside the\n"
        "  program when its folder is writable or already holds a catalogue, else in\n"
        "  ~/.local/share/tolvane-downloader.\n"
        "\n"
        "Environment:\n"
        "  TOLVANE_DATA_DIR          the folder for the catalogue and debug.log\n"
        "  TOLVANE_PORTAL_URL        the portal's address instead of the built-in one\n"
        "  TOLVANE_NOTIFICATION_URL  the notification service's address\n");
}

QString CommandLine::versionText()
{
    // The version fills %1 and the build then fills %2.
    return QStringLiteral("tolvane-downloader %1 (build %2)\n").arg(AppVersion::text).arg(AppVersion::build);
}
