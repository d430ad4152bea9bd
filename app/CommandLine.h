#pragma once

#include <QString>
#include <QStringList>

// What the program was started with: an order package to open, the desktop session's start,
// or a question (help, version) answered on the terminal before any window or display.
class CommandLine
{
public:
    enum class Request { Run, Help, Version, Error };

    // arguments[0] is the program, as QCoreApplication::arguments() gives it.
    static CommandLine parse(const QStringList &arguments);

    Request request() const { return m_request; }
    bool autostart() const { return m_autostart; }
    // The first package named, or empty; further ones are ignored.
    QString packagePath() const { return m_packagePath; }
    QString errorText() const { return m_errorText; }

    static QString helpText();
    static QString versionText();

private:
    Request m_request = Request::Run;
    bool m_autostart = false;
    QString m_packagePath;
    QString m_errorText;
};
