/*
 * Drives the whole window against a real database file: open, click, edit, take a picture, close.
 * A separate command-line tool then reads the file, so the edit is confirmed outside the process
 * that made it.
 */
#include "app/main_form.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/demo_database.h"
#include "components/runtime.h"
#include "platform/ui/ui_test_support.h"
#include "testing/temp_dir.h"

namespace qvt {
namespace {

// The demo as a user runs it, offscreen: the database "../QVTtest.qvt" next
// to the working directory, the button, the grid, an edit, the window
// closed.
class MainFormTest : public ::testing::Test {
 protected:
  // The working directory becomes "run", one level below the database, so the form's relative path
  // finds the file. The runtime used to create it ends with its block, before the test makes its
  // own.
  void SetUp() override {
    testing::TestApplication();
    std::filesystem::create_directories(FDir.File("run"));
    {
      TQVTComponentsRuntime runtime;
      CreateDemoDatabase(FDir.File("QVTtest.qvt"));
    }
    FOldDir = std::filesystem::current_path();
    std::filesystem::current_path(FDir.File("run"));
  }
  // Leaves the temporary directory before FDir is destroyed.
  void TearDown() override { std::filesystem::current_path(FOldDir); }

  // Finds a column by its caption and returns -1 when there is none.
  static int Column(const TDataGridModel& Model, const QString& Name) {
    for (int c = 0; c < Model.columnCount(); ++c)
      if (Model.headerData(c, Qt::Horizontal).toString() == Name) return c;
    return -1;
  }

  testing::TempDir FDir;
  std::filesystem::path FOldDir;
};

TEST_F(MainFormTest, TheButtonShowsTheCustomersAndAnEditReachesTheFile) {
  TQVTComponentsRuntime runtime;
  // Collects error messages in a list the test can inspect.
  testing::TRecordingUiServices ui;
  {
    // The form lives in an inner block, so it is gone before the export tool opens the file.
    TForm1 form;
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.windowTitle(), "Form1");
    EXPECT_EQ(form.Button1->text(), "Button1");
    EXPECT_EQ(form.QVTDatabase1->DatabaseFileName(),
              std::filesystem::path(FDir.File("QVTtest.qvt")).lexically_normal().string());
    TDataGridModel& model = form.DBGrid1->Model();
    EXPECT_EQ(model.rowCount(), 0) << "nothing is open before the click";

    form.Button1->click();
    QApplication::processEvents();
    ASSERT_TRUE(ui.Errors.empty()) << ui.Errors.front();
    EXPECT_TRUE(form.QVTTable1->Active());
    // SetUp passes no options, so the default of 1000 rows applies.
    EXPECT_EQ(model.rowCount(), 1000);
    const int company = Column(model, "Company");
    ASSERT_GE(company, 0);
    EXPECT_FALSE(model.data(model.index(0, company)).toString().isEmpty());

    // Grid rows count from 0, so index 41 is customer 42, the one exported below.
    ASSERT_TRUE(model.setData(model.index(41, company), "Edited Company Ltd."));
    EXPECT_EQ(model.data(model.index(41, company)).toString(), "Edited Company Ltd.");

    const QImage shot = form.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // Compared with "at least", since a scaled display gives a larger picture than the 484 by 313
    // window.
    EXPECT_GE(shot.width(), 484);
    EXPECT_GE(shot.height(), 313);
    // The grid's text makes dark pixels on a light background.
    int dark = 0;
    // Starts at 40, below the grid's top edge at 32, and samples every third pixel in both
    // directions.
    for (int y = 40; y < shot.height(); y += 3)
      for (int x = 0; x < shot.width(); x += 3)
        if (qGray(shot.pixel(x, y)) < 100) ++dark;
    EXPECT_GT(dark, 50);

    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.QVTDatabase1->Connected());
    EXPECT_FALSE(form.QVTTable1->Active());
  }

  // What the file holds now, as qvt export writes it.
  const std::string command = std::string(QVT_TOOL_PATH) + " export --fields CustNo,Company " +
                              FDir.File("QVTtest.qvt") + " customer --filter \"CustNo = 42\"";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char chunk[256];
  while (size_t n = fread(chunk, 1, sizeof chunk, out)) text.append(chunk, n);
  // Waits for the tool to end; 0 means it succeeded, and otherwise its output is shown.
  EXPECT_EQ(pclose(out), 0) << text;
  // The header line and one row, each ended by CR LF.
  EXPECT_EQ(text, "CustNo,Company\r\n42,Edited Company Ltd.\r\n");
}

}  // namespace
}  // namespace qvt
