/*
 * Exercises the form, the button and the Qt dialogs without a user. Form and button tests call
 * show, close and click directly. Dialog tests queue their answer before the call that opens the
 * dialog, because that call does not return until the dialog is closed.
 */
#include "platform/ui/form.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <stdexcept>

#include "platform/ui/qt_ui_services.h"
#include "platform/ui/ui_test_support.h"

namespace qvt {
namespace {

using testing::TRecordingUiServices;

TEST(FormTest, CreateRunsOnceAndCloseQueryDecides) {
  testing::TestApplication();
  TForm form;
  int created = 0;
  bool allowClose = false;
  form.OnCreate = [&] { ++created; };
  // The flag is captured by reference, so setting it later changes this same handler's answer.
  form.OnCloseQuery = [&] { return allowClose; };
  form.show();
  form.hide();
  form.show();
  // Hiding and showing again raises a second show event, yet the count stays at 1.
  EXPECT_EQ(created, 1);
  EXPECT_FALSE(form.close());
  EXPECT_TRUE(form.isVisible());
  allowClose = true;
  EXPECT_TRUE(form.close());
  EXPECT_FALSE(form.isVisible());
}

TEST(FormTest, ButtonHandlersReportTheirExceptions) {
  testing::TestApplication();
  TRecordingUiServices ui;
  TButton button("Button1");
  int clicks = 0;
  button.OnClick = [&] { ++clicks; };
  button.click();
  EXPECT_EQ(clicks, 1);
  button.OnClick = [] { throw std::runtime_error("Table does not exist"); };
  button.click();
  ASSERT_EQ(ui.Errors.size(), 1u);
  EXPECT_EQ(ui.Errors[0], "Table does not exist");
}

// Answers the next modal dialog: presses its Yes button, or types Text into
// its line edit and accepts it.
void AnswerNextDialog(QMessageBox::StandardButton Button, const QString& Text = {}) {
  // The zero timer fires once the dialog's own event loop runs, when the dialog is the active
  // modal widget.
  QTimer::singleShot(0, [Button, Text] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      box->button(Button)->click();
    } else if (modal != nullptr) {
      if (auto* edit = modal->findChild<QLineEdit*>()) edit->setText(Text);
      QMetaObject::invokeMethod(modal, "accept");
    }
  });
}

TEST(QtUiServicesTest, ConfirmAndPasswordPromptAnswerAsTheUserDid) {
  testing::TestApplication();
  TQtUiServices ui;
  AnswerNextDialog(QMessageBox::Yes);
  EXPECT_TRUE(ui.Confirm("Delete record?"));
  AnswerNextDialog(QMessageBox::No);
  EXPECT_FALSE(ui.Confirm("Delete record?"));
  std::string password;
  // An input dialog is no message box, so the button value goes unused and the text is typed
  // instead.
  AnswerNextDialog(QMessageBox::NoButton, "s3cret");
  ASSERT_TRUE(ui.AskPassword("Password:", password));
  EXPECT_EQ(password, "s3cret");
}

TEST(QtUiServicesTest, TheWaitWindowReportsCancel) {
  testing::TestApplication();
  TQtUiServices ui;
  auto wait = ui.CreateWaitWindow();
  wait->Show("Compacting");
  wait->SetPosition(50);
  // Nobody cancels here, so a shown window at 50 percent must still report false.
  EXPECT_FALSE(wait->Terminated());
  wait->Close();
}

}  // namespace
}  // namespace qvt
