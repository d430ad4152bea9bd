#pragma once

#include <QObject>
#include <QString>

// The setting "Start with the desktop session and resume downloads": an XDG autostart
// entry (autostart/tolvane-downloader.desktop under $XDG_CONFIG_HOME, ~/.config when that
// is unset) that starts this executable with --autostart, which resumes the catalogue's
// downloads without asking for the login. Exposed to the window as `desktop_session`.
class AutostartEntry : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
public:
    static AutostartEntry *instance();
    // executable: what the entry starts (this executable when empty).
    explicit AutostartEntry(const QString &executable = QString(), QObject *parent = nullptr);

    // The option the entry passes.
    static QString option() { return QStringLiteral("--autostart"); }
    static QString menuText() { return QStringLiteral("Start with the desktop session and resume downloads"); }

    // Where the entry is written, from the environment of now.
    static QString path();
    // The entry's whole text.
    QString contents() const;

    bool isEnabled() const;
    // Writes or removes the entry; a failure is told in a box and logged, and the setting
    // stays as it was.
    void setEnabled(bool enabled);

signals:
    void enabledChanged();

private:
    bool write(QString *error) const;
    bool remove(QString *error) const;

    QString m_executable;
};
