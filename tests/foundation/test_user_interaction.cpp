/*
 * Checks that WidgetUserInteraction turns a UserInteraction::Message into a modal QMessageBox with
 * the same texts, icon, buttons and default button, shows both texts as plain text, and returns
 * the button the user pressed. It also checks the fallback used when no implementation is
 * installed: it answers No and opens no URL.
 */
#include "app/WidgetUserInteraction.h"
#include "support/TestMain.h"

#include <QPushButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

// The widget side of the seam shows exactly what core code asked for.
class TestUserInteraction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::captureLog();
    }

    void showsBoxAndReturnsPressedButton()
    {
        WidgetUserInteraction interaction;
        QString seenText;
        QString seenInformative;
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons seenButtons;
        QMessageBox::StandardButton seenDefault = QMessageBox::NoButton;
        Qt::TextFormat seenFormat = Qt::AutoText;
        Qt::TextFormat seenInformativeFormat = Qt::AutoText;
        // The timer fires while showMessage() is inside the box's modal loop; clicking No ends
        // that loop, so showMessage() returns the clicked button. A failed QVERIFY here only
        // leaves the lambda, but the failure is still recorded.
        QTimer::singleShot(100, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            seenText = box->text();
            seenInformative = box->informativeText();
            seenIcon = box->icon();
            seenButtons = box->standardButtons();
            seenDefault = box->standardButton(box->defaultButton());
            seenFormat = box->textFormat();
            // The informative label is found by its Qt-internal object name; if it is not found,
            // the format stays AutoText and the check on it fails.
            if (auto *informative = box->findChild<QLabel *>("qt_msgbox_informativelabel"))
                seenInformativeFormat = informative->textFormat();
            box->button(QMessageBox::No)->click();
        });
        UserInteraction::Message message;
        message.icon = UserInteraction::Icon::Warning;
        // Texts of a package (a title, say) are shown as written: markup in them is not rendered.
        message.text = "<b>Would</b> you like to redownload the file now?";
        message.informativeText = "Main data in the ORVDCP missing.";
        message.buttons = UserInteraction::Yes | UserInteraction::No;
        message.defaultButton = UserInteraction::Yes;
        QCOMPARE(interaction.showMessage(message), UserInteraction::No);
        QCOMPARE(seenText, message.text);
        QCOMPARE(seenInformative, message.informativeText);
        QCOMPARE(seenIcon, QMessageBox::Warning);
        QCOMPARE(seenButtons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(seenDefault, QMessageBox::Yes);
        // PlainText makes the <b> tags in the text appear literally.
        QCOMPARE(seenFormat, Qt::PlainText);
        QCOMPARE(seenInformativeFormat, Qt::PlainText);
    }

    void fallbackRefusesWhenNothingInstalled()
    {
        // With nothing installed, current() hands out the fallback.
        UserInteraction::install(nullptr);
        UserInteraction::Message message;
        message.buttons = UserInteraction::Yes | UserInteraction::No;
        // From Yes and No the fallback picks No, the refusing answer.
        QCOMPARE(UserInteraction::current()->showMessage(message), UserInteraction::No);
        QVERIFY(!UserInteraction::current()->openUrl(QUrl("https://example.invalid/")));
    }
};

TOLVANE_TEST_MAIN(TestUserInteraction)
#include "test_user_interaction.moc"
