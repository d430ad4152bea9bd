/*
 * Keeps an XDG autostart entry that starts the executable with the autostart option. The entry
 * counts as enabled exactly when its file exists, so the object holds no state besides the
 * executable path. path() works out the file's location from the environment on every call,
 * contents() builds the text, and execArgument quotes the executable. setEnabled writes or deletes
 * the file, logs the outcome, and on failure shows a warning through UserInteraction.
 */
#include "app/AutostartEntry.h"

#include "base/UserInteraction.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QSaveFile>

namespace {

// Made on the first instance() call and never deleted here.
AutostartEntry *g_instance = nullptr;

// One argument of an Exec line: quoted where the desktop entry format asks for it, with a
// literal % doubled (it would start a field code).
QString execArgument(QString argument)
{
    // Done before any quoting, so a % never gets a backslash: "100%" becomes "100%%" and, with no
    // reserved character, stays unquoted.
    argument.replace('%', "%%");
    // A single one of these characters makes the whole argument quoted.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (const QChar c : argument)
        quote = quote || reserved.contains(c);
    if (!quote)
        return argument;
    QString quoted;
    for (const QChar c : argument) {
        // Inside the quotes these four take a backslash: a$b becomes a\$b, which the doubling
        // below turns into a\\$b, written as "a\\$b".
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    // The value of the key is itself escaped: a backslash is written twice.
    quoted.replace('\\', "\\\\");
    return '"' + quoted + '"';
}

}

AutostartEntry *AutostartEntry::instance()
{
    if (!g_instance) {
        g_instance = new AutostartEntry();
        // Keeps a QML engine that is handed this object from deleting it.
        QQmlEngine::setObjectOwnership(g_instance, QQmlEngine::CppOwnership);
    }
    return g_instance;
}

// An empty executable falls back to the running program's own path.
AutostartEntry::AutostartEntry(const QString &executable, QObject *parent)
    : QObject(parent)
    , m_executable(executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable)
{
}

QString AutostartEntry::path()
{
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Both an unset and a relative value fall back to ~/.config.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + "/.config";
    // cleanPath drops a trailing or doubled slash, so "/x/" gives "/x/autostart/...".
    return QDir::cleanPath(config) + "/autostart/tolvane-downloader.desktop";
}

QString AutostartEntry::contents() const
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Tolvane Downloader\n"
                          "Comment=Resume the downloads of DCPs when the desktop session starts\n"
                          "Exec=%1 %2\n"
                          "Icon=tolvane-downloader\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(m_executable), option());
}

bool AutostartEntry::isEnabled() const
{
    // Only existence is checked; the file's contents are not compared with contents().
    return QFileInfo::exists(path());
}

void AutostartEntry::setEnabled(bool enabled)
{
    // Asking for the current state does nothing and emits no signal.
    if (enabled == isEnabled())
        return;
    QString error;
    const bool done = enabled ? write(&error) : remove(&error);
    if (done) {
        qDebug().noquote() << "[AutostartEntry]" << (enabled ? "Written:" : "Removed:") << path();
    } else {
        qDebug().noquote() << "[AutostartEntry] Could not" << (enabled ? "write" : "remove") << path() << ":"
                           << error;
        UserInteraction::Message message;
        message.icon = UserInteraction::Icon::Warning;
        message.title = QCoreApplication::translate("AutostartEntry", "Tolvane Downloader");
        message.text = enabled ? QCoreApplication::translate("AutostartEntry",
                                                             "The Tolvane Downloader could not be set to start with the desktop session.")
                               : QCoreApplication::translate("AutostartEntry",
                                                             "The Tolvane Downloader could not be kept from starting with the desktop "
                                                             "session.");
        message.informativeText = QString("%1: %2").arg(QDir::toNativeSeparators(path()), error);
        message.buttons = UserInteraction::Ok;
        UserInteraction::current()->showMessage(message);
    }
    // Also after a failure: the menu's tick goes back to what holds.
    emit enabledChanged();
}

bool AutostartEntry::write(QString *error) const
{
    const QString target = path();
    // mkpath makes the autostart folder and its parents, and also succeeds when they already
    // exist.
    if (!QDir().mkpath(QFileInfo(target).path())) {
        *error = "the folder cannot be made";
        return false;
    }
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.write(contents().toUtf8());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves any earlier entry as it was.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool AutostartEntry::remove(QString *error) const
{
    QFile file(path());
    // setEnabled calls this only when the file exists, so a missing file does not reach here.
    if (!file.remove()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
