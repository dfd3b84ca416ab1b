/*
 * Exercises the main window through WindowTest: each test opens the real window in a temporary
 * folder, where the mode comes from a settings file written there. It then drives the widgets with
 * simulated keys and clicks. Checks cover enabled state, row layout, input filtering, validation
 * messages caught by FakeDialogs, the report built from the controls, and how Esc and Close end
 * the event loop. Tests that expect the loop to end run QCoreApplication::exec through
 * loopEndsBeforeDeadline, so a hang fails after five seconds instead of blocking the test program.
 */
#include "WindowTestSupport.h"
#include "platform/base/Exception.h"
#include "ui/MainU.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

using MainWindowTest = WindowTest;

TEST_F(MainWindowTest, StartsInNormalModeWithEverythingLocatorDisabled) {
    open(false);
    EXPECT_EQ(form->windowTitle(), "Tarvex v1.21");
    EXPECT_FALSE(form->FactoryMode());
    // The working folder is the executable's folder with a trailing slash.
    EXPECT_EQ(form->WorkingDir(), dir.path() + "/");
    for (QWidget* control : locatorControls())
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_FALSE(form->btnSend->isEnabled());
    for (QLineEdit* edit : form->Edit)
        EXPECT_EQ(edit->text(), "FF");
    EXPECT_FALSE(form->pcMain->isTabVisible(form->pcMain->indexOf(form->tsTwo)));
    EXPECT_EQ(form->pcMain->currentWidget(), form->tsOne);
    EXPECT_EQ(form->StatusText(1), "");
    // Beyond the order, stackedRows fails on any gap or overlap between rows. Compared with
    // factory mode, Panel8, Panel9, Panel13, Panel14, pnl1x and pnl2x are absent here.
    EXPECT_EQ(stackedRows(),
              (std::vector<QString>{"Panel1", "Panel2", "Panel6", "Panel10", "Panel11", "Panel12",
                                    "Panel15", "pnlLowBatFreeForm", "Panel16", "Panel17"}));
}

TEST_F(MainWindowTest, FactoryModeShowsTerminalAndEveryRow) {
    open(true);
    EXPECT_TRUE(form->FactoryMode());
    EXPECT_EQ(form->StatusText(1), "Factory Mode");
    EXPECT_TRUE(form->pcMain->isTabVisible(form->pcMain->indexOf(form->tsTwo)));
    EXPECT_EQ(form->pcMain->currentWidget(), form->tsOne);
    for (QWidget* control : locatorControls())
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_EQ(stackedRows(),
              (std::vector<QString>{"Panel1", "Panel2", "Panel6", "Panel8", "Panel9", "Panel13",
                                    "Panel14", "Panel10", "Panel11", "Panel12", "Panel15",
                                    "pnlLowBatFreeForm", "Panel16", "pnl1x", "pnl2x", "Panel17"}));
}

// The settings file follows the executable's current name.
TEST_F(MainWindowTest, RenamedExecutableReadsItsOwnSettingsFile) {
    // A settings file under the default name that asks for normal mode; the renamed executable
    // must not read it.
    QFile other(dir.filePath("tarvex.ini"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[MODE]\nFactory=0\n");
    other.close();
    // Section and key are written in other letter cases and still give factory mode, so the lookup
    // ignores case.
    openAs("Probe.exe", "Probe.ini", "[mode]\nFACTORY=1\n");
    EXPECT_TRUE(form->FactoryMode());
    EXPECT_EQ(form->StatusText(1), "Factory Mode");
}

TEST_F(MainWindowTest, UnusableSettingsFilesGiveNormalMode) {
    // A folder under the settings file's name cannot be read as a file. No file is written for
    // this executable either, since "unused.ini" is not its settings name.
    ASSERT_TRUE(QDir(dir.path()).mkdir("tarvex.ini")); // a folder in the file's place
    openAs("tarvex", "unused.ini", std::nullopt);
    EXPECT_FALSE(form->FactoryMode());
    EXPECT_FALSE(form->pcMain->isTabVisible(form->pcMain->indexOf(form->tsTwo)));

    // The first window is destroyed before the second one opens.
    form.reset();
    QByteArray binary("[MODE]\nFactory=1\n");
    // A valid Factory=1 line followed by a NUL and non-text bytes still gives normal mode, so
    // lines before the bad bytes do not count.
    binary.append('\0').append("\x01\xfe\xff", 3);
    openAs("probe", "probe.ini", binary);
    EXPECT_FALSE(form->FactoryMode());
}

TEST_F(MainWindowTest, EnablingLocatorControlsDependsOnTheMode) {
    // Each pass calls open again, replacing the form in the same folder. The normal pass must come
    // first: open(false) writes no settings file, so a file left by a factory pass would make the
    // next pass factory too.
    for (bool factory : {false, true}) {
        open(factory);
        form->EnableDisableLocatorControls(true);
        const std::vector<QWidget*> factoryOnly = factoryOnlyLists();
        for (QWidget* control : locatorControls()) {
            const bool isFactoryOnly =
                std::find(factoryOnly.begin(), factoryOnly.end(), control) != factoryOnly.end();
            // In normal mode only the factory-only lists stay disabled. In factory mode every
            // control is enabled.
            EXPECT_EQ(control->isEnabled(), factory || !isFactoryOnly)
                << control->objectName().toStdString() << (factory ? " factory" : " normal");
        }
        EXPECT_FALSE(form->btnSend->isEnabled()) << "the switch leaves btnSend alone";
        // Panel8 is a row shown only in factory mode.
        EXPECT_TRUE(form->Panel8->isVisible() == factory) << "the switch leaves rows alone";
        form->EnableDisableLocatorControls(false);
        for (QWidget* control : locatorControls())
            EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
}

// Tab walks the "Configure" page in its own order, which differs from the rows' order.
TEST_F(MainWindowTest, TabOrderDiffersFromVisualOrder) {
    open(true);
    form->EnableDisableLocatorControls(true);
    const std::vector<QWidget*> expected{form->cbxOEM1,
                                         form->cbxOEM2,
                                         form->edtLocationID,
                                         form->cbxCustMsgCounts,
                                         form->cbxCustMsgPeriod,
                                         form->cbxLocationStatus,
                                         form->cbxLocationStatusPolling,
                                         form->cbxLocationStatusMsgCounts,
                                         form->cbxEnableCustMsgAntenna,
                                         form->cbxCustMsgPower,
                                         form->cbxTransmitLowBatFFM,
                                         form->cbxFrequency,
                                         form->cbxLowBatFreeMsg,
                                         form->edtExt1,
                                         form->edtExt2,
                                         form->btnSet,
                                         form->btnReset};
    form->cbxOEM1->setFocus();
    // visited starts with the focused widget, so expected.size() - 1 Tab presses bring it to 17
    // entries.
    std::vector<QWidget*> visited{QApplication::focusWidget()};
    for (std::size_t i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, expected);
}

TEST_F(MainWindowTest, LocationIdTakesOnlyDigitsAndBackspace) {
    open(true);
    form->EnableDisableLocatorControls(true);
    form->edtLocationID->clear();
    // Only digits get through, so "1a-2 3" becomes "123", and Return leaves it unchanged.
    typeInto(form->edtLocationID, "1a-2 3");
    QTest::keyClick(form->edtLocationID, Qt::Key_Return);
    EXPECT_EQ(form->edtLocationID->text(), "123");
    QTest::keyClick(form->edtLocationID, Qt::Key_Backspace);
    EXPECT_EQ(form->edtLocationID->text(), "12");
    // After Backspace, Ctrl+Z does not bring back "123".
    QTest::keyClick(form->edtLocationID, Qt::Key_Z, Qt::ControlModifier); // undo is discarded
    EXPECT_EQ(form->edtLocationID->text(), "12");

    QApplication::clipboard()->setText("9x");
    // The paste appends "9x" as is, giving "129x", because only typed keys are filtered.
    QTest::keyClick(form->edtLocationID, Qt::Key_V, Qt::ControlModifier); // pasting is not filtered
    EXPECT_EQ(form->edtLocationID->text(), "129x");
}

TEST_F(MainWindowTest, HexEditsTakeUpperCaseHexDigitsOnly) {
    open(true);
    form->EnableDisableLocatorControls(true);
    for (QLineEdit* edit : {form->Edit[0], form->Edit[7], form->edtExt1, form->edtExt2}) {
        edit->clear();
        // Lowercase "a" is rejected; in "gA-" only "A" is kept. Typing "5F" then stops after "5",
        // giving "A5".
        typeInto(edit, "a");
        EXPECT_EQ(edit->text(), "") << edit->objectName().toStdString();
        typeInto(edit, "gA-");
        EXPECT_EQ(edit->text(), "A") << edit->objectName().toStdString();
        typeInto(edit, "5F"); // the box holds two characters at most
        EXPECT_EQ(edit->text(), "A5") << edit->objectName().toStdString();
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), "A") << edit->objectName().toStdString();
    }
}

TEST_F(MainWindowTest, LeavingLocationIdChecksItsRange) {
    open(true);
    form->EnableDisableLocatorControls(true);
    // Clears captured dialogs for each case, then leaves with Tab so the leave check runs.
    // processEvents lets any queued work finish before the checks.
    const auto leaveWith = [&](const QString& text) {
        dialogs.messages.clear();
        dialogs.errors.clear();
        form->edtLocationID->setText(text);
        form->edtLocationID->setFocus();
        QTest::keyClick(form->edtLocationID, Qt::Key_Tab);
        QCoreApplication::processEvents();
    };
    // 0 and 4096 lie just outside 1–4095. The range message appears once, focus returns to the
    // edit, and the text is kept.
    for (const char* outOfRange : {"0", "4096"}) {
        leaveWith(outOfRange);
        ASSERT_EQ(dialogs.messages.size(), 1u) << outOfRange;
        EXPECT_EQ(dialogs.messages[0], "Location ID must be in the range of (1-4095)");
        EXPECT_EQ(QApplication::focusWidget(), form->edtLocationID) << outOfRange;
        EXPECT_EQ(form->edtLocationID->text(), outOfRange);
    }
    // The bounds themselves pass silently, and focus moves on to the next control in tab order.
    for (const char* inRange : {"1", "4095"}) {
        leaveWith(inRange);
        EXPECT_TRUE(dialogs.messages.empty()) << inRange;
        EXPECT_EQ(QApplication::focusWidget(), form->cbxCustMsgCounts) << inRange;
    }
    // Empty text brings no range message but one error box, and focus is not pulled back.
    leaveWith("");
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(dialogs.errors.size(), 1u); // the default error box, and no focus back
    EXPECT_EQ(QApplication::focusWidget(), form->cbxCustMsgCounts);
}

TEST_F(MainWindowTest, ClrDoesWhatFfDoes) {
    open(true);
    // Both buttons reset every hex edit to "FF" and leave edtAscii alone. Their NoFocus policy
    // keeps a click from taking focus away from an edit.
    for (QToolButton* button : {form->SpeedButton1, form->SpeedButton2}) {
        for (QLineEdit* edit : form->Edit)
            edit->setText("12");
        form->edtAscii->setText("keep");
        QTest::mouseClick(button, Qt::LeftButton);
        for (QLineEdit* edit : form->Edit)
            EXPECT_EQ(edit->text(), "FF") << button->text().toStdString();
        EXPECT_EQ(form->edtAscii->text(), "keep");
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    }
}

TEST_F(MainWindowTest, ReportFromTheWindowUsesTheControls) {
    open(true);
    TReport report;
    // Compares Data[1] to Data[16] after initialising and filling from the controls' defaults in
    // factory mode; Data[0] is left out.
    form->InitHidData(report.Data);
    form->SetHidDataFromUI(report);
    const std::vector<int> expected{0x01, 0x01, 0x00, 0x01, 0x01, 0x3C, 0x00, 0x01,
                                    0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0xFF, 0xFF};
    EXPECT_EQ(std::vector<int>(report.Data + 1, report.Data + 17), expected);

    // With no frequency selected (index -1), Data[13] becomes 0xFF.
    form->cbxFrequency->setCurrentIndex(-1);
    // 4095 is 0x0FFF, split into a high byte 0x0F in Data[3] and a low byte 0xFF in Data[4].
    form->edtLocationID->setText("4095");
    form->SetHidDataFromUI(report);
    EXPECT_EQ(report.Data[13], 0xFF);
    EXPECT_EQ(report.Data[3], 0x0F);
    EXPECT_EQ(report.Data[4], 0xFF);

    // An empty hex edit cannot be converted, so building the report throws EConvertError.
    form->edtExt1->clear();
    EXPECT_THROW(form->SetHidDataFromUI(report), EConvertError);
}

// Runs the event loop until something ends it or the deadline passes; true when it ended by
// itself with exit code 0.
bool loopEndsBeforeDeadline(const std::function<void()>& action) {
    // The deadline exits with 1, so only an exit with 0 from the window's own code counts as
    // success.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    deadline.start(5000);
    // The action is posted with a zero delay, so it runs inside the loop once exec has started.
    QTimer::singleShot(0, action);
    return QCoreApplication::exec() == 0;
}

// Esc, wherever the focus is, ends the event loop as "Close" does.
TEST_F(MainWindowTest, EscapeEndsTheApplication) {
    open(false);
    form->EnableDisableLocatorControls(true);
    for (QWidget* focus : std::initializer_list<QWidget*>{form->edtLocationID, form->btnConnect,
                                                          form->cbxLocationStatus}) {
        EXPECT_TRUE(loopEndsBeforeDeadline([&] {
            focus->setFocus();
            QTest::keyClick(focus, Qt::Key_Escape);
        })) << focus->objectName().toStdString();
        // Ending the loop leaves the window shown, so the next focus case can use it.
        EXPECT_TRUE(form->isVisible()) << "the window closes only on the way out of the process";
    }
}

TEST_F(MainWindowTest, CloseButtonEndsTheApplication) {
    open(true);
    // Factory mode here, so Close ends the loop in both modes across the two tests.
    EXPECT_TRUE(loopEndsBeforeDeadline([&] { QTest::mouseClick(form->btnClose, Qt::LeftButton); }));
}

} // namespace
