/*
 * Builds the login dialog in code and posts the entered user name and password as a form to the
 * portal's /authenticate path. The reply becomes either a decoding key, which accepts the dialog,
 * or a message in the error label. loginEv starts only one request at a time, guarded by
 * m_loginInProgress. QNetworkReply emits errorOccurred before finished, so requestError first
 * fills in the failure message. requestFinished then clears the guard and, on a 2xx reply with a
 * non-empty body, saves the user name and keeps the body as the key. When the portal cannot be
 * reached and the catalogue holds DCPs, a second button lets exec() end with
 * ContinueWithCatalogue.
 */
#include "portal/LoginDialog.h"

#include "base/PortalHosts.h"
#include "base/UserInteraction.h"
#include "portal/PortalDialogStyle.h"
#include "catalogue/DatabaseManager.h"
#include "catalogue/Setting.h"

#include <QDebug>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QNetworkRequest>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace {

// The rules before those both portal dialogs share.
const char *const kOwnStyleRules =
    "QDialog {\n"
    "\tbackground-color: rgb(12, 12, 13);\n"
    "}\n"
    "QPushButton {\n"
    "\tbackground-color: rgb(16, 16, 16);\n"
    "\tcolor: rgb(255, 255, 255);\n"
    "\tborder: 2px solid rgb(84, 84, 84);\n"
    "\tborder-radius: 10px;\n"
    "}\n";

// The message label switches between these two colors: white for the informational texts that
// resetMessage sets, red for every failure.
const char *const kInformationStyleSheet = "color: rgb(255, 255, 255);";
const char *const kErrorStyleSheet = "color: rgb(255, 8, 11);";
const char *const kInformationText = QT_TRANSLATE_NOOP("LoginDialog", "Please login using the same username and password you use to login to Tarn.");
// Shown instead of kInformationText when the purpose is OpenPackage.
const char *const kOpenPackageText =
    QT_TRANSLATE_NOOP("LoginDialog", "To open this order package, log in to Tarn: its key comes from your account.");
const char *const kLoginText = QT_TRANSLATE_NOOP("LoginDialog", "LOG IN");
const char *const kLoggingInText = QT_TRANSLATE_NOOP("LoginDialog", "LOGGING IN...");
const char *const kContinueCatalogueText = QT_TRANSLATE_NOOP("LoginDialog", "Continue with downloads in the catalogue");
const char *const kContinueCatalogueTip = QT_TRANSLATE_NOOP("LoginDialog",
    "Tarn cannot be reached. The downloads already in the catalogue can go on without a login; "
    "opening a new package needs a login.");

// The anchor's href is only "#", and the labels do not open external links, so a click just emits
// linkActivated; the connected slots open the real portal page.
QString linkText(const QString &text)
{
    return QString("<html><head/><body><p><a href=\"#\"><span style=\" font-size:12px; text-decoration: none; "
                   "color:#fffbfc;\">%1</span></a></p></body></html>")
        .arg(text);
}

// application/x-www-form-urlencoded: everything but ASCII letters, digits and "*-._" is
// percent-encoded from UTF-8, a space becomes '+'. So '&', '=', '+' and '%' in a value
// reach the portal as they were typed.
QByteArray formValue(const QString &value)
{
    // Leaving space and '*' unencoded and adding '~' to the encoded set turns the default
    // unreserved set (letters, digits, "-._~") into the form rule. For example, "a b&c~" becomes
    // "a b%26c%7E", and then "a+b%26c%7E" after the space swap.
    QByteArray encoded = QUrl::toPercentEncoding(value, " *", "~");
    // This runs after encoding, so a typed '+' has already become %2B and cannot be read back as a
    // space.
    encoded.replace(' ', '+');
    return encoded;
}

// The portal's reply text, read as UTF-8 up to its first NUL byte.
QString replyText(const QByteArray &body)
{
    // A body with no NUL is used whole, while "key\0rest" yields "key". A body that starts with
    // NUL yields an empty string, which requestFinished refuses.
    const int nul = body.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? body : body.left(nul));
}

}

// m_network is a member parented to the dialog, so replies still pending die with it. The form
// must be built before the logo and message lines below, which use its widgets.
LoginDialog::LoginDialog(QWidget *parent, int networkTimeoutMs)
    : QDialog(parent)
    , m_network(this)
    , m_networkTimeoutMs(networkTimeoutMs)
{
    setupForm();

    m_labelLogo->setPixmap(QIcon(":/images/tolvane_logo.svg").pixmap(80, 80));
    resetMessage();

    // A remembered user name is filled in and focus moves to the password, so a returning user
    // types only the password.
    const QString username = Setting::instance()->get("username");
    if (!username.isEmpty()) {
        m_lineEditUsername->setText(username);
        m_lineEditPassword->setFocus();
    }

    connect(m_btnLogin, &QPushButton::clicked, this, &LoginDialog::loginEv);
    // Enter in either field logs in, as in every login form.
    connect(m_lineEditUsername, &QLineEdit::returnPressed, this, &LoginDialog::loginEv);
    connect(m_lineEditPassword, &QLineEdit::returnPressed, this, &LoginDialog::loginEv);
    connect(m_labelForgotPassword, &QLabel::linkActivated, this, &LoginDialog::forgotPassword);
    connect(m_labelForgotUsername, &QLabel::linkActivated, this, &LoginDialog::forgotUsername);
    connect(m_btnContinueCatalogue, &QPushButton::clicked, this, &LoginDialog::continueWithCatalogue);
    m_loginInProgress = false;
}

void LoginDialog::setupForm()
{
    setObjectName("LoginDialog");
    setWindowTitle(tr("Login"));
    setFixedSize(427, 370);
    QFont dialogFont = font();
    dialogFont.setFamily("Arial");
    setFont(dialogFont);
    // Own rules first, then the shared ones. With equal specificity Qt style sheets apply the
    // later rule, so the shared rules win wherever both set the same property.
    setStyleSheet(QString::fromLatin1(kOwnStyleRules) + QString::fromLatin1(PortalDialogStyle::sharedRules));

    m_labelLogo = new QLabel(this);
    m_labelLogo->setObjectName("label_logo");
    m_labelLogo->setAlignment(Qt::AlignCenter);
    m_labelLogo->setMinimumSize(80, 80);

    m_labelHeading = new QLabel(this);
    m_labelHeading->setObjectName("label");
    m_labelHeading->setTextFormat(Qt::RichText);
    m_labelHeading->setText(
        QString("<html><head/><body><p><span style=\" font-size:20pt;\">%1</span></p></body></html>").arg(tr("Please login")));
    m_labelHeading->setStyleSheet("color: rgb(255, 255, 249);");
    m_labelHeading->setAlignment(Qt::AlignCenter);

    m_labelError = new QLabel(this);
    m_labelError->setObjectName("label_error");
    // It shows the portal's own wording of a refusal: as written, never as markup.
    m_labelError->setTextFormat(Qt::PlainText);
    m_labelError->setWordWrap(true);
    m_labelError->setAlignment(Qt::AlignCenter);

    m_lineEditUsername = new QLineEdit(this);
    m_lineEditUsername->setObjectName("line_edit_username");
    m_lineEditUsername->setPlaceholderText(tr("Username"));
    m_lineEditUsername->setMinimumHeight(30);

    m_lineEditPassword = new QLineEdit(this);
    m_lineEditPassword->setObjectName("line_edit_password");
    m_lineEditPassword->setPlaceholderText(tr("Password"));
    m_lineEditPassword->setEchoMode(QLineEdit::Password);
    m_lineEditPassword->setMinimumHeight(30);

    m_btnLogin = new QPushButton(tr(kLoginText), this);
    m_btnLogin->setObjectName("btn_login");
    m_btnLogin->setCursor(Qt::PointingHandCursor);
    m_btnLogin->setMinimumHeight(35);
    // With auto-default off, Enter in a line edit is left to the returnPressed connections instead
    // of also clicking a button through the dialog's default-button handling.
    m_btnLogin->setAutoDefault(false);

    m_btnContinueCatalogue = new QPushButton(tr(kContinueCatalogueText), this);
    m_btnContinueCatalogue->setObjectName("btn_continue_catalogue");
    m_btnContinueCatalogue->setToolTip(tr(kContinueCatalogueTip));
    m_btnContinueCatalogue->setCursor(Qt::PointingHandCursor);
    m_btnContinueCatalogue->setMinimumHeight(35);
    m_btnContinueCatalogue->setAutoDefault(false);
    // A longer text than "LOG IN" in the same width.
    QFont continueFont = m_btnContinueCatalogue->font();
    continueFont.setPointSizeF(continueFont.pointSizeF() * 0.85);
    m_btnContinueCatalogue->setFont(continueFont);
    // Hidden until requestError finds the portal unreachable; resetMessage hides it again at each
    // new attempt.
    m_btnContinueCatalogue->hide();

    m_labelForgotPassword = new QLabel(this);
    m_labelForgotPassword->setObjectName("label_forgot_password");
    m_labelForgotPassword->setTextFormat(Qt::RichText);
    m_labelForgotPassword->setText(linkText(tr("Forgot Password")));
    m_labelForgotPassword->setOpenExternalLinks(false);
    m_labelForgotPassword->setAlignment(Qt::AlignCenter);

    m_labelForgotUsername = new QLabel(this);
    m_labelForgotUsername->setObjectName("label_forgot_username");
    m_labelForgotUsername->setTextFormat(Qt::RichText);
    m_labelForgotUsername->setText(linkText(tr("Forgot Username")));
    m_labelForgotUsername->setOpenExternalLinks(false);
    m_labelForgotUsername->setAlignment(Qt::AlignCenter);

    // Widgets stack top to bottom in the order added: logo, heading, message, the two fields, the
    // two buttons, then the two links.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 12, 40, 12);
    layout->setSpacing(6);
    layout->addWidget(m_labelLogo, 0, Qt::AlignHCenter);
    layout->addWidget(m_labelHeading);
    layout->addWidget(m_labelError);
    layout->addWidget(m_lineEditUsername);
    layout->addWidget(m_lineEditPassword);
    layout->addWidget(m_btnLogin);
    layout->addWidget(m_btnContinueCatalogue);
    layout->addWidget(m_labelForgotPassword);
    layout->addWidget(m_labelForgotUsername);
}

// Empty until requestFinished accepts a 2xx reply with a non-empty body.
QString LoginDialog::decodingKey() const
{
    return m_decodingKey;
}

void LoginDialog::setNetworkTimeout(int milliseconds)
{
    // loginEv reads this for each request, so a change applies from the next attempt, not to one
    // already running.
    m_networkTimeoutMs = milliseconds;
}

int LoginDialog::networkTimeout() const
{
    return m_networkTimeoutMs;
}

void LoginDialog::setPurpose(Purpose purpose)
{
    m_purpose = purpose;
    // While a request runs, the label is left alone so an answer about to be shown is not
    // overwritten. The new purpose text appears at the next resetMessage, which loginEv calls at
    // each attempt.
    if (!m_loginInProgress)
        resetMessage();
}

void LoginDialog::setCatalogueContinuationOffered(bool offered)
{
    m_catalogueContinuationOffered = offered;
    // Turning the offer off also hides a button already shown. Turning it on shows nothing until
    // the next unreachable-portal error.
    if (!offered)
        m_btnContinueCatalogue->hide();
}

void LoginDialog::resetMessage()
{
    m_labelError->setStyleSheet(kInformationStyleSheet);
    // The purpose picks the informational text. Any earlier error text and its red color are
    // replaced.
    m_labelError->setText(tr(m_purpose == Purpose::OpenPackage ? kOpenPackageText : kInformationText));
    m_btnContinueCatalogue->hide();
}

bool LoginDialog::catalogueHoldsDcps() const
{
    // Any std::exception from the catalogue counts as an empty catalogue, so the continuation
    // button stays hidden and the error does not escape the slot.
    try {
        return DatabaseManager::instance()->countDCPs() > 0;
    } catch (const std::exception &error) {
        qDebug() << "[LoginDialog] Unable to read the catalogue: " << QString::fromUtf8(error.what());
        return false;
    }
}

void LoginDialog::loginEv()
{
    // Clicks and Enter presses while a reply is outstanding are ignored until requestFinished
    // clears the flag.
    if (m_loginInProgress)
        return;
    m_loginInProgress = true;

    resetMessage();
    m_btnLogin->setText(tr(kLoggingInText));

    QNetworkRequest request(PortalHosts::portalUrl("/authenticate"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    // A transfer that moves no data for this many milliseconds is aborted. The reply then fails
    // with no HTTP status, which requestError reads as 0 and so as an unreachable portal.
    request.setTransferTimeout(m_networkTimeoutMs);

    QByteArray body;
    // Each value is form-encoded on its own, so a password such as "a&b=c" arrives as one value,
    // not as extra fields.
    body += "username=" + formValue(m_lineEditUsername->text()) + "&";
    body += "password=" + formValue(m_lineEditPassword->text());

    // The reply is owned by m_network until requestFinished schedules it for deletion with
    // deleteLater.
    QNetworkReply *reply = m_network.post(request, body);
    connect(reply, &QNetworkReply::finished, this, &LoginDialog::requestFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &LoginDialog::requestError);
}

void LoginDialog::requestError(QNetworkReply::NetworkError code)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    // sender() is null when the slot is called directly; the status then counts as 0.
    const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;

    QString message;
    // A 403 body is shown in the portal's own words, and 500 and every other case get fixed texts.
    // For example, a 502 falls to the connection text but still counts as unreachable below.
    if (status == 403)
        message = replyText(reply->readAll());
    else if (status == 500)
        message = tr("Service is temporarily not available. Please try again later.");
    else
        message = tr("Error. Please check your internet connection.");

    m_labelError->setStyleSheet(kErrorStyleSheet);
    m_labelError->setText(message);

    // No HTTP answer at all (refused, timed out, unknown host, ...) or a server fault: the
    // portal cannot be reached, which says nothing about the account. A refusal (403) or
    // any other answer of the portal does.
    const bool portalUnreachable = status == 0 || status >= 500;
    // catalogueHoldsDcps comes last, so the database is read only when the offer is on and the
    // portal is unreachable.
    if (m_catalogueContinuationOffered && portalUnreachable && catalogueHoldsDcps())
        m_btnContinueCatalogue->show();

    // The error is logged by its enum key name when QMetaEnum knows the value, otherwise as its
    // number.
    const QMetaEnum errors = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    const char *name = errors.valueToKey(code);
    QDebug line = qDebug() << "[LoginDialog] Network reply error: ";
    if (name)
        line << name;
    else
        line << int(code);
    line << ", HTTP status code: " << status;
}

void LoginDialog::requestFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    // Both resets run before any early return, so the guard and the button text recover on every
    // path, including failed and sender-less calls.
    m_loginInProgress = false;
    m_btnLogin->setText(tr(kLoginText));
    if (!reply)
        return;

    // requestError has already shown the message for a failed reply, so only the reply is released
    // here.
    if (reply->error() != QNetworkReply::NoError) {
        reply->deleteLater();
        return;
    }

    // Only a 2xx answer that carries a key is a login: a redirect (or any other answer
    // without an error) is not, and its body is no key.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body is read once, before deleteLater releases the reply.
    const QString key = replyText(reply->readAll());
    reply->deleteLater();
    // For example, a 302 with a body, or a 200 with an empty body, lands here and keeps the dialog
    // open.
    if (status < 200 || status > 299 || key.isEmpty()) {
        m_labelError->setStyleSheet(kErrorStyleSheet);
        m_labelError->setText(tr("Error. Please check your internet connection."));
        qDebug() << "[LoginDialog] Not a login: HTTP status code: " << status << ", with a key:" << !key.isEmpty();
        return;
    }
    // The user name is saved, then the key is kept, then accept() ends exec() with Accepted, so
    // decodingKey() is already set when exec() returns.
    saveUsername();
    m_decodingKey = key;
    loginSuccessfull();
}

void LoginDialog::saveUsername()
{
    // The login itself has succeeded; a settings store that cannot be written only means
    // the name is not remembered next time.
    try {
        Setting *settings = Setting::instance();
        settings->set("username", m_lineEditUsername->text());
        settings->write();
    } catch (const std::exception &error) {
        qDebug() << "[LoginDialog] Unable to save the username: " << QString::fromUtf8(error.what());
    }
}

void LoginDialog::forgotPassword()
{
    QUrl url = PortalHosts::portalUrl("/user/password/reset/");
    // Opened through UserInteraction because the label itself does not open links.
    UserInteraction::current()->openUrl(url);
}

void LoginDialog::forgotUsername()
{
    QUrl url = PortalHosts::portalUrl("/user/forgot-username");
    UserInteraction::current()->openUrl(url);
}

void LoginDialog::loginSuccessfull()
{
    accept();
}

void LoginDialog::continueWithCatalogue()
{
    // Ignored while a login request is outstanding, so a reply cannot arrive for a dialog that has
    // already been closed.
    if (m_loginInProgress)
        return;
    qDebug() << "[LoginDialog] Tarn cannot be reached; continuing with the downloads in the catalogue";
    // The custom result code 2 lets the caller tell this apart from Accepted (logged in) and
    // Rejected (gave up).
    done(ContinueWithCatalogue);
}
