// The login dialog against the portal stand-in on 127.0.0.1.
#include "portal/LoginDialog.h"

#include "PortalStandin.h"
#include "catalogue/Setting.h"
#include "support/ScriptedUserInteraction.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// The dialog's resting message; newClickAfterFailureTurnsMessageWhiteFirst expects it back in
// white as soon as a new attempt starts.
const QString kInformation = "Please login using the same username and password you use to login to Tarn.";
// kWhite and kRed are compared as whole stylesheet strings, so they must match the dialog's text
// character for character, spaces included.
const QString kWhite = "color: rgb(255, 255, 255);";
const QString kRed = "color: rgb(255, 8, 11);";
// Shown in red for a refused connection, a timeout, a 401 and the 3xx answers.
const QString kConnection = "Error. Please check your internet connection.";
// Shown only for the HTTP 500 answer in serverFaultShowsServiceMessage.
const QString kService = "Service is temporarily not available. Please try again later.";

// The key has leading spaces, '+', '/', '=' and a trailing newline, so the dialog must return it
// byte for byte, neither trimmed nor decoded.
const std::string kAliceKey = "  Alice-KEY+/=\n";
// '&', '=', '+', '%', spaces and a non-ASCII letter all need escaping in a form-encoded body.
// specialCharactersReachPortalUnchanged checks both the escaped body and the values the server
// decodes.
const std::string kOddUser = "bob & co";
const std::string kOddPassword = "p&ss=w+rd%25 100% é";

}

// Qt runs the private slots in declaration order, and some depend on it.
// withoutSavedNameNothingIsPrefilled must run before any login saves a name.
// savedNameIsPrefilledAndPasswordHasFocus relies on successKeepsKeyExactlyAndSavesUsername having
// saved "alice". One m_standin server serves every slot for the whole run.
class TestLoginDialog : public QObject
{
    Q_OBJECT

    PortalStandin m_standin;
    // Receives the URLs the dialog asks to open; forgottenLinksOpenPortalPages clears openedUrls
    // before clicking and reads them after.
    ScriptedUserInteraction m_interaction;
    // The server's base URL, kept so cleanup can point TOLVANE_PORTAL_URL back at it after a slot
    // changes or unsets the variable.
    QString m_base;

    // Pointers to children the dialog owns; they stay valid only while that dialog lives, so each
    // slot calls formOf on its own dialog.
    struct Form {
        QLabel *logo = nullptr;
        QLabel *heading = nullptr;
        QLabel *message = nullptr;
        QLineEdit *username = nullptr;
        QLineEdit *password = nullptr;
        QPushButton *login = nullptr;
        QLabel *forgotPassword = nullptr;
        QLabel *forgotUsername = nullptr;
        // True only when all eight widgets were found; slots check it with QVERIFY, so a renamed
        // widget fails the test instead of leading to a null dereference.
        bool complete() const
        {
            return logo && heading && message && username && password && login && forgotPassword && forgotUsername;
        }
    };

    // Looks each widget up by the dialog's own object names; "label" is the heading.
    static Form formOf(LoginDialog &dialog)
    {
        Form form;
        form.logo = dialog.findChild<QLabel *>("label_logo");
        form.heading = dialog.findChild<QLabel *>("label");
        form.message = dialog.findChild<QLabel *>("label_error");
        form.username = dialog.findChild<QLineEdit *>("line_edit_username");
        form.password = dialog.findChild<QLineEdit *>("line_edit_password");
        form.login = dialog.findChild<QPushButton *>("btn_login");
        form.forgotPassword = dialog.findChild<QLabel *>("label_forgot_password");
        form.forgotUsername = dialog.findChild<QLabel *>("label_forgot_username");
        return form;
    }

    static void type(QLineEdit *edit, const QString &text)
    {
        edit->clear();
        // QTest types ASCII only; the rest goes in as the input method would put it.
        int ascii = 0;
        // Splits at the first non-ASCII character. For "Café", "Caf" is typed as key clicks and
        // "é" is inserted; everything from that character on is inserted, ASCII or not.
        while (ascii < text.size() && text.at(ascii).unicode() < 0x80)
            ++ascii;
        QTest::keyClicks(edit, text.left(ascii));
        edit->insert(text.mid(ascii));
    }

    // Counts the authenticate requests the server has recorded; slots compare it before and after
    // an action to prove exactly one request was sent.
    size_t requestCount() const { return m_standin.authenticateRequests().size(); }

    // A default AuthenticateBehaviour ends any held reply and undoes a slot's status, body or hang
    // setting, so that setting cannot leak into the next slot.
    void releaseHeldLogins()
    {
        AuthenticateBehaviour behaviour;
        m_standin.setAuthenticateBehaviour(behaviour);
    }

    // Fills the form, clicks "LOG IN" and waits until the stand-in has answered and the
    // dialog has handled the reply (the button reads "LOG IN" again or the dialog closed).
    void attempt(LoginDialog &dialog, const QString &username, const QString &password)
    {
        const Form form = formOf(dialog);
        QVERIFY(form.complete());
        type(form.username, username);
        type(form.password, password);
        const size_t before = requestCount();
        QTest::mouseClick(form.login, Qt::LeftButton);
        // The button text changes as soon as the click is handled, before any reply, so it is
        // checked without waiting.
        QCOMPARE(form.login->text(), QString("LOGGING IN..."));
        // Waits for the server to record this one request before waiting for the dialog to finish
        // handling the answer.
        QTRY_COMPARE(requestCount(), before + 1);
        QTRY_COMPARE(form.login->text(), QString("LOG IN"));
    }

private slots:
    void initTestCase()
    {
        TestSupport::captureLog();
        QVERIFY(m_standin.start());
        // The std::string length constructor keeps the NUL inside "before\0after" (12 bytes).
        // Built from the literal alone, the string would stop at the NUL, and
        // keyIsReadUpToFirstNul would see no NUL at all.
        m_standin.setAccounts({{"alice", "s3cret", kAliceKey},
                               {kOddUser, kOddPassword, "bob-key"},
                               {"nul", "nul", std::string("before\0after", 12)}});
        m_base = QString::fromStdString(m_standin.baseUrl());
        // Set before any dialog is built, so every LoginDialog in this run sends its login to the
        // local server.
        qputenv("TOLVANE_PORTAL_URL", m_base.toUtf8());
    }

    void cleanupTestCase()
    {
        // Any reply still held by a hang setting is released before the server stops.
        releaseHeldLogins();
        m_standin.stop();
    }

    void cleanup()
    {
        releaseHeldLogins();
        // refusedConnectionShowsConnectionMessage points the variable at a closed port and
        // forgottenLinksOpenPortalPages unsets it. Restoring it keeps the next slot on the local
        // server.
        qputenv("TOLVANE_PORTAL_URL", m_base.toUtf8());
    }

    // Runs first: nothing has logged in yet in this data directory.
    void withoutSavedNameNothingIsPrefilled()
    {
        QVERIFY(Setting::instance()->get("username").isEmpty());
        LoginDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const Form form = formOf(dialog);
        QVERIFY(form.complete());
        QCOMPARE(form.username->text(), QString());
        QCOMPARE(form.password->text(), QString());
        // With no saved name the password field must not take focus; compare
        // savedNameIsPrefilledAndPasswordHasFocus.
        QVERIFY(dialog.focusWidget() != form.password);
        QCOMPARE(dialog.decodingKey(), QString());
    }

    void formAsDesigned()
    {
        LoginDialog dialog(nullptr);
        const Form form = formOf(dialog);
        QVERIFY(form.complete());
        QCOMPARE(dialog.objectName(), QString("LoginDialog"));
        QCOMPARE(dialog.windowTitle(), QString("Login"));
        // Equal minimum and maximum sizes fix the dialog at 427 by 370.
        QCOMPARE(dialog.minimumSize(), QSize(427, 370));
        QCOMPARE(dialog.maximumSize(), QSize(427, 370));
        QCOMPARE(dialog.font().family(), QString("Arial"));
        const QString style = dialog.styleSheet();
        QVERIFY(style.contains("background-color: rgb(12, 12, 13);"));
        QVERIFY(style.contains("border-radius: 10px;"));
        QVERIFY(style.contains("QPushButton:hover"));
        QVERIFY(style.contains("background-color: rgb(51, 51, 51);"));

        const QPixmap logo = form.logo->pixmap(Qt::ReturnByValue);
        QVERIFY(!logo.isNull());
        QCOMPARE(logo.size(), QSize(80, 80));
        QVERIFY(form.heading->text().contains("font-size:20pt"));
        QVERIFY(form.heading->text().contains("Please login"));
        QCOMPARE(form.heading->styleSheet(), QString("color: rgb(255, 255, 249);"));
        QVERIFY(form.message->wordWrap());
        QCOMPARE(form.message->styleSheet(), kWhite);
        QCOMPARE(form.message->text(), kInformation);
        QCOMPARE(form.username->placeholderText(), QString("Username"));
        QCOMPARE(form.password->placeholderText(), QString("Password"));
        QCOMPARE(form.password->echoMode(), QLineEdit::Password);
        QCOMPARE(form.login->text(), QString("LOG IN"));
        QCOMPARE(form.login->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(form.forgotPassword->text().contains(">Forgot Password<"));
        QVERIFY(form.forgotPassword->text().contains("href=\"#\""));
        QVERIFY(form.forgotUsername->text().contains(">Forgot Username<"));
        // With openExternalLinks off, a click on either link reaches the dialog as linkActivated
        // with href "#" instead of being opened directly; forgottenLinksOpenPortalPages depends on
        // that.
        QVERIFY(!form.forgotPassword->openExternalLinks());
        QVERIFY(!form.forgotUsername->openExternalLinks());
        // The default timeout is 30000 ms; unansweredLoginEndsAsConnectionFailure passes 600
        // instead.
        QCOMPARE(dialog.networkTimeout(), 30000);
    }

    void refusedLoginShowsPortalWordingInRed()
    {
        LoginDialog dialog(nullptr);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        attempt(dialog, "alice", "wrong");
        const Form form = formOf(dialog);
        QCOMPARE(form.message->text(), QString("Invalid username or password."));
        QCOMPARE(form.message->styleSheet(), kRed);
        QVERIFY(dialog.isVisible());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(form.username->text(), QString("alice"));
        QCOMPARE(form.password->text(), QString("wrong"));
        // A 403 surfaces as QNetworkReply::ContentAccessDenied in this log line, with the values
        // set off by two spaces.
        QVERIFY(TestSupport::readLog().contains(
            "[LoginDialog] Network reply error:  ContentAccessDenied , HTTP status code:  403\r\n"));
        // A failed attempt remembers nothing.
        QVERIFY(Setting::instance()->get("username").isEmpty());

        // The portal's own wording, whatever it is, read as UTF-8 up to a NUL byte.
        AuthenticateBehaviour suspended;
        suspended.status = 403;
        // 42 bytes: the 33-byte UTF-8 message, a NUL and "trailing". Only the part before the NUL
        // may be shown, decoded as UTF-8.
        suspended.body = std::string("Compte suspendu \xe2\x80\x94 appelez-nous.\0trailing", 42);
        m_standin.setAuthenticateBehaviour(suspended);
        // The right password still fails here, because the server answers with the forced 403.
        attempt(dialog, "alice", "s3cret");
        QCOMPARE(form.message->text(), QString::fromUtf8("Compte suspendu \xe2\x80\x94 appelez-nous."));
        QCOMPARE(form.message->styleSheet(), kRed);
        QCOMPARE(finished.count(), 0);
    }

    // The 3xx bodies other than the HTML one are shaped like keys, so only the status decides; the
    // 200 row shows the same kind of body is taken as the key.
    void onlyA2xxAnswerWithAKeyIsALogin_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("login");
        QTest::newRow("302 with a body") << 302 << "<html>Moved</html>" << false;
        QTest::newRow("301") << 301 << "moved-key-0123456789abcdef0123456789" << false;
        QTest::newRow("303") << 303 << "see-other-key-0123456789abcdef0123456" << false;
        QTest::newRow("307") << 307 << "temporary-key-0123456789abcdef012345" << false;
        QTest::newRow("200 with a key") << 200 << "forced-key-0123456789abcdef0123456789" << true;
    }

    // A redirect (or an answer without a key) is no login, and its body is no key.
    void onlyA2xxAnswerWithAKeyIsALogin()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, login);
        AuthenticateBehaviour forced;
        forced.status = status;
        forced.body = body.toStdString();
        m_standin.setAuthenticateBehaviour(forced);
        LoginDialog dialog(nullptr);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        attempt(dialog, "alice", "s3cret");
        if (login) {
            // On success the dialog finishes with Accepted and decodingKey() is the body exactly.
            QTRY_COMPARE(finished.count(), 1);
            QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
            QCOMPARE(dialog.decodingKey(), body);
            return;
        }
        // A short wait lets a late finished signal arrive before asserting there was none.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 0);
        QVERIFY(dialog.decodingKey().isEmpty());
        // A redirect shows the connection message in red, never its body.
        QCOMPARE(formOf(dialog).message->text(), QString("Error. Please check your internet connection."));
        QCOMPARE(formOf(dialog).message->styleSheet(), kRed);
        QVERIFY(TestSupport::readLog().contains(
            QString("[LoginDialog] Not a login: HTTP status code:  %1").arg(status).toUtf8()));
    }

    // The portal's refusal is shown as written: markup in it is not rendered.
    void refusalTextIsPlainText()
    {
        AuthenticateBehaviour refused;
        refused.status = 403;
        refused.body = "<img src=\"http://127.0.0.1:1/seen.png\"><font color=\"lime\">Welcome back</font>";
        m_standin.setAuthenticateBehaviour(refused);
        LoginDialog dialog(nullptr);
        dialog.show();
        attempt(dialog, "alice", "s3cret");
        const Form form = formOf(dialog);
        QCOMPARE(form.message->text(), QString::fromStdString(refused.body));
        // Plain text format keeps the label from rendering the tags or fetching the image URL.
        QCOMPARE(form.message->textFormat(), Qt::PlainText);
    }

    void serverFaultShowsServiceMessage()
    {
        AuthenticateBehaviour fault;
        fault.status = 500;
        m_standin.setAuthenticateBehaviour(fault);
        LoginDialog dialog(nullptr);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        attempt(dialog, "alice", "s3cret");
        QCOMPARE(formOf(dialog).message->text(), kService);
        QCOMPARE(formOf(dialog).message->styleSheet(), kRed);
        QCOMPARE(finished.count(), 0);
        QVERIFY(TestSupport::readLog().contains(
            "[LoginDialog] Network reply error:  InternalServerError , HTTP status code:  500\r\n"));
    }

    void otherStatusShowsConnectionMessage()
    {
        AuthenticateBehaviour unauthorised;
        unauthorised.status = 401;
        unauthorised.body = "Unauthorised, says the portal.";
        m_standin.setAuthenticateBehaviour(unauthorised);
        LoginDialog dialog(nullptr);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        attempt(dialog, "alice", "s3cret");
        // Unlike a 403, a 401 shows kConnection and not the portal's body.
        QCOMPARE(formOf(dialog).message->text(), kConnection);
        QCOMPARE(formOf(dialog).message->styleSheet(), kRed);
        QCOMPARE(finished.count(), 0);
        QVERIFY(TestSupport::readLog().contains(
            "[LoginDialog] Network reply error:  AuthenticationRequiredError , HTTP status code:  401\r\n"));
    }

    void refusedConnectionShowsConnectionMessage()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        qputenv("TOLVANE_PORTAL_URL", QString("http://127.0.0.1:%1").arg(port).toUtf8());

        LoginDialog dialog(nullptr);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        const Form form = formOf(dialog);
        type(form.username, "alice");
        type(form.password, "s3cret");
        QTest::mouseClick(form.login, Qt::LeftButton);
        // A refused connection is reported before the reply finishes, and the two may
        // reach the dialog in separate turns of the event loop: wait for the end.
        QTRY_COMPARE(form.login->text(), QString("LOG IN"));
        QCOMPARE(form.message->text(), kConnection);
        QCOMPARE(form.message->styleSheet(), kRed);
        QCOMPARE(finished.count(), 0);
        // The status is 0 because no HTTP response arrived.
        QVERIFY(TestSupport::readLog().contains(
            "[LoginDialog] Network reply error:  ConnectionRefusedError , HTTP status code:  0\r\n"));
    }

    void successKeepsKeyExactlyAndSavesUsername()
    {
        LoginDialog dialog(nullptr);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        attempt(dialog, "alice", "s3cret");
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        // decodingKey() equals kAliceKey with its spaces and newline, so the dialog neither trims
        // nor decodes the body.
        QCOMPARE(dialog.decodingKey(), QString::fromStdString(kAliceKey));
        QCOMPARE(Setting::instance()->get("username"), QString("alice"));

        const AuthenticateRequest request = m_standin.authenticateRequests().back();
        // The login goes as a form-encoded body, username before password.
        QCOMPARE(QString::fromStdString(request.contentType), QString("application/x-www-form-urlencoded"));
        QCOMPARE(QString::fromStdString(request.body), QString("username=alice&password=s3cret"));
        QCOMPARE(request.status, 200);
    }

    void savedNameIsPrefilledAndPasswordHasFocus()
    {
        // This holds only because successKeepsKeyExactlyAndSavesUsername ran earlier and saved
        // "alice".
        QCOMPARE(Setting::instance()->get("username"), QString("alice"));
        LoginDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const Form form = formOf(dialog);
        QCOMPARE(form.username->text(), QString("alice"));
        QCOMPARE(form.password->text(), QString());
        QCOMPARE(dialog.focusWidget(), static_cast<QWidget *>(form.password));
        // focusWidget() names the widget that will get focus; hasFocus() may become true only once
        // the window is active, hence QTRY_VERIFY.
        QTRY_VERIFY(form.password->hasFocus());
    }

    void keyIsReadUpToFirstNul()
    {
        LoginDialog dialog(nullptr);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        attempt(dialog, "nul", "nul");
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The account's key is "before\0after"; the dialog keeps only the part before the NUL.
        QCOMPARE(dialog.decodingKey(), QString("before"));
    }

    void specialCharactersReachPortalUnchanged()
    {
        LoginDialog dialog(nullptr);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        attempt(dialog, QString::fromStdString(kOddUser), QString::fromStdString(kOddPassword));
        const AuthenticateRequest request = m_standin.authenticateRequests().back();
        QCOMPARE(request.username, kOddUser);
        QCOMPARE(request.password, kOddPassword);
        QCOMPARE(QString::fromStdString(request.body),
                 QString("username=bob+%26+co&password=p%26ss%3Dw%2Brd%2525+100%25+%C3%A9"));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.decodingKey(), QString("bob-key"));
        QCOMPARE(Setting::instance()->get("username"), QString::fromStdString(kOddUser));
    }

    void secondLoginWhileLoggingInSendsNothing_data()
    {
        QTest::addColumn<bool>("startedByEnter");
        QTest::newRow("started by a click") << false;
        QTest::newRow("started by Return") << true;
    }

    // While a login runs, neither a click on "LOG IN" nor Return or Enter in a field sends another.
    void secondLoginWhileLoggingInSendsNothing()
    {
        QFETCH(bool, startedByEnter);
        AuthenticateBehaviour held;
        // hang makes the server hold the reply, keeping the dialog in its logging-in state until
        // releaseHeldLogins.
        held.hang = true;
        m_standin.setAuthenticateBehaviour(held);

        LoginDialog dialog(nullptr);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        const Form form = formOf(dialog);
        type(form.username, "alice");
        type(form.password, "s3cret");
        const size_t before = requestCount();
        if (startedByEnter)
            QTest::keyClick(form.password, Qt::Key_Return);
        else
            QTest::mouseClick(form.login, Qt::LeftButton);
        QTRY_COMPARE(requestCount(), before + 1);
        QCOMPARE(form.login->text(), QString("LOGGING IN..."));

        QTest::mouseClick(form.login, Qt::LeftButton);
        QTest::mouseClick(form.login, Qt::LeftButton);
        QTest::keyClick(form.password, Qt::Key_Return);
        QTest::keyClick(form.username, Qt::Key_Enter);
        // 500 ms gives any second request time to reach the server before the count is checked.
        QTest::qWait(500);
        QCOMPARE(requestCount(), before + 1);
        QCOMPARE(form.login->text(), QString("LOGGING IN..."));

        releaseHeldLogins();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.decodingKey(), QString::fromStdString(kAliceKey));
        // After the accepted login, a queued click or key must not send a late request either.
        QTest::qWait(200);
        QCOMPARE(requestCount(), before + 1);
    }

    void enterInEitherFieldLogsIn_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("key");
        QTest::newRow("Return in the password") << "line_edit_password" << int(Qt::Key_Return);
        QTest::newRow("Enter in the password") << "line_edit_password" << int(Qt::Key_Enter);
        QTest::newRow("Return in the user name") << "line_edit_username" << int(Qt::Key_Return);
        QTest::newRow("Enter in the user name") << "line_edit_username" << int(Qt::Key_Enter);
    }

    // The key goes to the focused field through the application, as a typed key does:
    // a wrong password first (the dialog stays, the message turns red), then the right one.
    void enterInEitherFieldLogsIn()
    {
        QFETCH(QString, field);
        QFETCH(int, key);
        LoginDialog dialog(nullptr);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        // The window must be exposed and active so keyClick reaches the focused line edit as a
        // real key press would.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.activateWindow();
        const Form form = formOf(dialog);
        QVERIFY(form.complete());
        QLineEdit *target = dialog.findChild<QLineEdit *>(field);
        QVERIFY(target);
        type(form.username, "alice");
        type(form.password, "wrong");
        target->setFocus();

        size_t before = requestCount();
        QTest::keyClick(target, Qt::Key(key));
        // The key starts the login at once, like a click, before any reply arrives.
        QCOMPARE(form.login->text(), QString("LOGGING IN..."));
        QTRY_COMPARE(requestCount(), before + 1);
        QTRY_COMPARE(form.login->text(), QString("LOG IN"));
        QCOMPARE(form.message->styleSheet(), kRed);
        QCOMPARE(form.message->text(), QString("Invalid username or password."));
        QCOMPARE(finished.count(), 0);
        QVERIFY(dialog.isVisible());

        type(form.password, "s3cret");
        target->setFocus();
        before = requestCount();
        QTest::keyClick(target, Qt::Key(key));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(requestCount(), before + 1);
        QCOMPARE(QString::fromStdString(m_standin.authenticateRequests().back().body),
                 QString("username=alice&password=s3cret"));
        QCOMPARE(dialog.decodingKey(), QString::fromStdString(kAliceKey));
    }

    // Asked again to open a package after start-up went on without a login, the dialog
    // says why, in full, also after a refused attempt.
    void openingAPackageSaysWhy()
    {
        const QString why = "To open this order package, log in to Tarn: its key comes from your account.";
        LoginDialog dialog(nullptr);
        dialog.setPurpose(LoginDialog::Purpose::OpenPackage);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Form form = formOf(dialog);
        QCOMPARE(form.message->text(), why);
        QCOMPARE(form.message->styleSheet(), kWhite);
        // The label is at least as tall as its wrapped text needs, so the whole reason shows.
        QVERIFY(form.message->height() >= form.message->heightForWidth(form.message->width()));

        attempt(dialog, "alice", "wrong");
        form = formOf(dialog);
        QCOMPARE(form.message->styleSheet(), kRed);
        AuthenticateBehaviour held;
        held.hang = true;
        m_standin.setAuthenticateBehaviour(held);
        // While the held request runs, the purpose text returns in place of the red error. Once
        // the request is released, the still wrong password fails again and the message turns red.
        QTest::mouseClick(form.login, Qt::LeftButton);
        QCOMPARE(form.message->text(), why);
        releaseHeldLogins();
        QTRY_COMPARE(form.message->styleSheet(), kRed);
    }

    void newClickAfterFailureTurnsMessageWhiteFirst()
    {
        LoginDialog dialog(nullptr);
        dialog.show();
        attempt(dialog, "alice", "wrong");
        const Form form = formOf(dialog);
        QCOMPARE(form.message->styleSheet(), kRed);

        AuthenticateBehaviour held;
        held.hang = true;
        m_standin.setAuthenticateBehaviour(held);
        const size_t before = requestCount();
        QTest::mouseClick(form.login, Qt::LeftButton);
        // Checked right after the click while the reply is held: the old red error is replaced by
        // the white resting text before any answer.
        QCOMPARE(form.message->styleSheet(), kWhite);
        QCOMPARE(form.message->text(), kInformation);
        QCOMPARE(form.login->text(), QString("LOGGING IN..."));
        QTRY_COMPARE(requestCount(), before + 1);

        releaseHeldLogins();
        QTRY_COMPARE(form.login->text(), QString("LOG IN"));
        QCOMPARE(form.message->styleSheet(), kRed);
        QCOMPARE(form.message->text(), QString("Invalid username or password."));
    }

    void forgottenLinksOpenPortalPages()
    {
        m_interaction.openedUrls.clear();
        LoginDialog dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const Form form = formOf(dialog);
        // Clicking the label's centre hits the link text; the dialog builds the page URL from the
        // base URL rather than following "#".
        QTest::mouseClick(form.forgotPassword, Qt::LeftButton, Qt::NoModifier, form.forgotPassword->rect().center());
        QTest::mouseClick(form.forgotUsername, Qt::LeftButton, Qt::NoModifier, form.forgotUsername->rect().center());
        // Both URLs are built from TOLVANE_PORTAL_URL, so they point at the local server, which
        // must answer both with 200.
        QCOMPARE(m_interaction.openedUrls,
                 QList<QUrl>({QUrl(m_base + "/user/password/reset/"), QUrl(m_base + "/user/forgot-username")}));
        QVERIFY(dialog.isVisible());

        // The stand-in serves both pages, as the portal does.
        QNetworkAccessManager network;
        for (const QUrl &url : m_interaction.openedUrls) {
            // unique_ptr deletes each reply when its loop iteration ends.
            std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
            QTRY_VERIFY(reply->isFinished());
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        }
        const std::vector<std::string> pages = m_standin.pageRequests();
        QVERIFY(std::find(pages.begin(), pages.end(), "/user/password/reset/") != pages.end());
        QVERIFY(std::find(pages.begin(), pages.end(), "/user/forgot-username") != pages.end());

        // Without the override the links go to the portal over https.
        qunsetenv("TOLVANE_PORTAL_URL");
        m_interaction.openedUrls.clear();
        // Emits each label's linkActivated signal with "#" by name, as a click on the link would.
        QMetaObject::invokeMethod(form.forgotPassword, "linkActivated", Q_ARG(QString, "#"));
        QMetaObject::invokeMethod(form.forgotUsername, "linkActivated", Q_ARG(QString, "#"));
        QCOMPARE(m_interaction.openedUrls.size(), 2);
        QCOMPARE(m_interaction.openedUrls.at(0).scheme(), QString("https"));
        // With the variable unset, TOLVANE_DEFAULT_PORTAL_URL is the base, and the scheme check
        // pins it to https.
        QCOMPARE(m_interaction.openedUrls.at(0),
                 QUrl(QString(TOLVANE_DEFAULT_PORTAL_URL) + "/user/password/reset/"));
        QCOMPARE(m_interaction.openedUrls.at(1),
                 QUrl(QString(TOLVANE_DEFAULT_PORTAL_URL) + "/user/forgot-username"));
    }

    void unansweredLoginEndsAsConnectionFailure()
    {
        AuthenticateBehaviour held;
        held.hang = true;
        m_standin.setAuthenticateBehaviour(held);

        // The second argument sets the network timeout to 600 ms, so the held request is given up
        // quickly.
        LoginDialog dialog(nullptr, 600);
        QCOMPARE(dialog.networkTimeout(), 600);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        const Form form = formOf(dialog);
        type(form.username, "alice");
        type(form.password, "s3cret");
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(form.login, Qt::LeftButton);
        // 15000 ms only bounds the wait; the dialog is expected to finish after about 600 ms.
        QTRY_COMPARE_WITH_TIMEOUT(form.login->text(), QString("LOG IN"), 15000);
        // At least 500 ms shows the dialog waited for its timeout rather than failing at once.
        QVERIFY(clock.elapsed() >= 500);
        QCOMPARE(form.message->text(), kConnection);
        QCOMPARE(form.message->styleSheet(), kRed);
        QCOMPARE(finished.count(), 0);
        // A timed-out request is logged as OperationCanceledError with status 0.
        QVERIFY(TestSupport::readLog().contains(
            "[LoginDialog] Network reply error:  OperationCanceledError , HTTP status code:  0\r\n"));

        // The user may try again once the portal answers.
        releaseHeldLogins();
        // The fields still hold the credentials, so one click after the release logs in.
        QTest::mouseClick(form.login, Qt::LeftButton);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void execReturnsAcceptedAfterLoginAndZeroWhenClosed()
    {
        {
            LoginDialog dialog(nullptr);
            // singleShot(0) fires once exec()'s event loop has started, so the form is filled and
            // clicked from inside the modal loop.
            QTimer::singleShot(0, &dialog, [&dialog] {
                const Form form = formOf(dialog);
                type(form.password, "s3cret");
                type(form.username, "alice");
                QTest::mouseClick(form.login, Qt::LeftButton);
            });
            // exec() returns 1, QDialog::Accepted, after a successful login.
            QCOMPARE(dialog.exec(), 1);
            QCOMPARE(dialog.decodingKey(), QString::fromStdString(kAliceKey));
        }
        {
            LoginDialog dialog(nullptr);
            // Escape rejects the dialog, so exec() returns 0 and no key is kept.
            QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
            QCOMPARE(dialog.exec(), 0);
            QCOMPARE(dialog.decodingKey(), QString());
        }
        {
            LoginDialog dialog(nullptr);
            // close() on the modal dialog also ends exec() with 0.
            QTimer::singleShot(0, &dialog, [&dialog] { dialog.close(); });
            QCOMPARE(dialog.exec(), 0);
        }
    }
};

TOLVANE_TEST_MAIN(TestLoginDialog)
#include "test_login_dialog.moc"
