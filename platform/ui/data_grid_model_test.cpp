/*
 * Runs the model and the grid against a test dataset of numbered rows, where row r is expected to
 * show ID r + 1. Fill() comes first in each test, since it creates the application, the dataset
 * and the model. RowsRead() and GetRecordCalls measure how much is read, and the recording UI
 * services take the place of dialogs, so errors and questions can be counted.
 */
#include "platform/ui/data_grid_model.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <memory>
#include <string>

#include "platform/data/data_error.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/ui_test_support.h"
#include "testing/vector_dataset.h"

namespace qvt {
namespace {

using testing::TRecordingUiServices;
using testing::TVectorDataSet;

TPlatformVariant I(int64_t v) { return TPlatformVariant::OfInteger(varInteger, v); }
TPlatformVariant S(const std::string& v) { return TPlatformVariant::OfString(v); }

// Rows (ID, Name) with ID 1..n and Name "row <ID>".
class DataGridModelTest : public ::testing::Test {
 protected:
  void Fill(int Rows) {
    testing::TestApplication();
    ds = owner.Create<TVectorDataSet>();
    ds->FieldDefs().Add("ID", ftInteger, 0, true);
    ds->FieldDefs().Add("Name", ftString, 20);
    for (int i = 1; i <= Rows; ++i) ds->AddRow({I(i), S("row " + std::to_string(i))});
    // The source is attached before the dataset opens, while the model joins afterwards and finds
    // it already active.
    source.SetDataSet(ds);
    ds->Open();
    model = std::make_unique<TDataGridModel>();
    model->SetDataSource(&source);
  }
  QString Cell(int Row, int Column) { return model->data(model->index(Row, Column)).toString(); }
  int CurrentId() { return ds->FieldByName("ID").AsInteger(); }

  TDataSource source;
  TComponent owner;  // owns the dataset, which goes before its source
  TVectorDataSet* ds = nullptr;
  // Declared after the source and the dataset's owner, so it is destroyed before them and detaches
  // while both exist.
  std::unique_ptr<TDataGridModel> model;
  TRecordingUiServices ui;
};

TEST_F(DataGridModelTest, ShowsVisibleFieldsAndEveryRow) {
  Fill(150);
  ds->FieldByName("Name").DisplayLabel = "Customer name";
  model->SetDataSource(&source);  // picks up the label
  EXPECT_EQ(model->rowCount(), 150);
  ASSERT_EQ(model->columnCount(), 2);
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Customer name");
  // Rows 0 and 63 are the edges of the first block, 64 starts the second, and 149 ends the short
  // third one.
  for (int row : {0, 63, 64, 149}) {
    EXPECT_EQ(Cell(row, 0), QString::number(row + 1)) << row;
    EXPECT_EQ(Cell(row, 1), QString("row %1").arg(row + 1)) << row;
  }
  ds->FieldByName("ID").Visible = false;
  model->SetDataSource(&source);
  EXPECT_EQ(model->columnCount(), 1);
  // With ID hidden, Name moves to column 0, and row 5 belongs to ID 6.
  EXPECT_EQ(Cell(5, 0), "row 6");
}

TEST_F(DataGridModelTest, ReadingCellsLeavesTheCurrentRecordWhereItWas) {
  Fill(300);
  ds->SetRecNoValue(10);
  ASSERT_EQ(CurrentId(), 10);
  // Row 250 lies in the block of rows 192 to 255, so this read has to leave record 10 and come
  // back.
  EXPECT_EQ(Cell(250, 1), "row 251");
  EXPECT_EQ(CurrentId(), 10);
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST_F(DataGridModelTest, NullCellsAreEmpty) {
  Fill(2);
  ds->Edit();
  ds->FieldByName("Name").Clear();
  ds->Post();
  const QVariant value = model->data(model->index(0, 1));
  // An invalid variant, unlike an empty string, tells a null apart from a text.
  EXPECT_FALSE(value.isValid());
}

TEST_F(DataGridModelTest, ScrollingToTheEndOfAMillionRowsReadsOnlyTheRowsShown) {
  Fill(1000000);
  TDataGrid grid;
  grid.resize(400, 300);
  grid.SetDataSource(&source);
  grid.show();
  QApplication::processEvents();
  const int64_t readAtStart = grid.Model().RowsRead();
  const int64_t callsAtStart = ds->GetRecordCalls;
  EXPECT_GT(readAtStart, 0);
  // Each row is more than 6 pixels high, so 300 pixels show fewer than 64 rows. Even across a
  // block boundary two blocks are enough, 128 rows.
  EXPECT_LE(readAtStart, 2 * TDataGridModel::BlockRows);

  grid.scrollToBottom();
  QApplication::processEvents();
  const int64_t read = grid.Model().RowsRead() - readAtStart;
  EXPECT_GT(read, 0);
  EXPECT_LE(read, 2 * TDataGridModel::BlockRows);
  // The dataset fetched a bounded number of records, not a million.
  EXPECT_LT(ds->GetRecordCalls - callsAtStart, 1000);
  // A point just inside the bottom left corner of the viewport must hit the last row.
  const QModelIndex bottom = grid.indexAt(QPoint(5, grid.viewport()->height() - 5));
  ASSERT_TRUE(bottom.isValid());
  EXPECT_EQ(bottom.row(), 999999);
  EXPECT_EQ(grid.Model().data(bottom).toString(), "1000000");
}

TEST_F(DataGridModelTest, TheRowCacheIsBounded) {
  // Makes 2560 rows, or 40 full blocks, far more than the four the cache may hold.
  Fill(64 * 40);
  model->SetCacheBlocks(4);
  EXPECT_EQ(Cell(0, 0), "1");
  const int64_t once = model->RowsRead();
  EXPECT_EQ(Cell(1, 0), "2");
  EXPECT_EQ(model->RowsRead(), once) << "a cached block is read once";
  // Together with block 0 these are five blocks for four places, so block 0, the least recently
  // used, goes.
  for (int block = 1; block <= 4; ++block) Cell(block * 64, 0);
  const int64_t before = model->RowsRead();
  EXPECT_EQ(Cell(0, 0), "1");
  EXPECT_EQ(model->RowsRead(), before + 64) << "the oldest block was dropped and read again";
}

TEST_F(DataGridModelTest, EditingACellPostsTheValue) {
  Fill(100);
  ASSERT_TRUE(model->setData(model->index(70, 1), "changed"));
  EXPECT_EQ(Cell(70, 1), "changed");
  EXPECT_EQ(ds->State(), dsBrowse);
  // Row 70 is record 71. Asking the dataset itself shows that the value was posted and is not
  // merely cached.
  ds->SetRecNoValue(71);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "changed");
  // An empty text makes the field null.
  ASSERT_TRUE(model->setData(model->index(70, 1), ""));
  ds->SetRecNoValue(71);
  EXPECT_TRUE(ds->FieldByName("Name").IsNull());
  EXPECT_TRUE(ui.Errors.empty());
}

TEST_F(DataGridModelTest, AFailedEditIsCancelledAndShown) {
  Fill(10);
  // Fails inside Post(), when the field already holds the new text, so finding "row 4" again
  // proves that the edit was cancelled.
  ds->BeforePost = [](TDataSet& DataSet) { DatabaseError("Name may not change", &DataSet); };
  EXPECT_FALSE(model->setData(model->index(3, 1), "other"));
  EXPECT_EQ(ds->State(), dsBrowse);
  ASSERT_EQ(ui.Errors.size(), 1u);
  EXPECT_NE(ui.Errors[0].find("Name may not change"), std::string::npos);
  EXPECT_EQ(Cell(3, 1), "row 4");
  // A value the field cannot take is refused the same way.
  ds->BeforePost = nullptr;
  // Here the failure comes from setting the field's text, before Post() is reached.
  EXPECT_FALSE(model->setData(model->index(3, 0), "not a number"));
  EXPECT_EQ(ui.Errors.size(), 2u);
  EXPECT_EQ(Cell(3, 0), "4");
}

TEST_F(DataGridModelTest, ReadOnlyDatasetsAndFieldsAreNotEditable) {
  Fill(3);
  ds->FieldByName("ID").ReadOnly = true;
  EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_TRUE(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);
  // The missing editable flag refuses this before the dataset is touched.
  EXPECT_FALSE(model->setData(model->index(0, 0), "9"));
  ds->Close();
  ds->SetReadOnly(true);
  ds->Open();
  EXPECT_FALSE(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);
}

TEST_F(DataGridModelTest, GridInsertsAndDeletesWithConfirmation) {
  Fill(5);
  TDataGrid grid;
  grid.SetDataSource(&source);
  // Supplies an ID for the appended record, which makes it recognizable in the last row.
  ds->OnNewRecord = [](TDataSet& DataSet) { DataSet.FieldByName("ID").SetAsInteger(99); };
  ASSERT_TRUE(grid.AppendRecord());
  EXPECT_EQ(grid.Model().rowCount(), 6);
  EXPECT_EQ(grid.Model().data(grid.Model().index(5, 0)).toString(), "99");

  // Row 1 holds ID 2. Once it is deleted, ID 3 moves up into row 1, as the last check expects.
  grid.setCurrentIndex(grid.Model().index(1, 0));
  ui.Answer = false;
  EXPECT_FALSE(grid.DeleteCurrent());
  EXPECT_EQ(grid.Model().rowCount(), 6);
  ui.Answer = true;
  EXPECT_TRUE(grid.DeleteCurrent());
  // Both attempts asked, the refused one as well as the accepted one.
  ASSERT_EQ(ui.Questions.size(), 2u);
  EXPECT_EQ(grid.Model().rowCount(), 5);
  EXPECT_EQ(grid.Model().data(grid.Model().index(1, 0)).toString(), "3");
}

TEST_F(DataGridModelTest, FollowsChangesMadeOutsideTheGrid) {
  Fill(3);
  // Fills the cache first, so the later checks would notice a block that was not dropped after the
  // post.
  EXPECT_EQ(Cell(2, 1), "row 3");
  ds->Append();
  ds->FieldByName("ID").SetAsInteger(4);
  ds->FieldByName("Name").SetAsString("added");
  ds->Post();
  EXPECT_EQ(model->rowCount(), 4);
  EXPECT_EQ(Cell(3, 1), "added");
  ds->Close();
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_EQ(model->columnCount(), 0);
}

TEST_F(DataGridModelTest, SelectingARowMovesTheDataset) {
  Fill(200);
  TDataGrid grid;
  grid.SetDataSource(&source);
  grid.setCurrentIndex(grid.Model().index(150, 1));
  // Row 150 counts from 0 and IDs from 1.
  EXPECT_EQ(CurrentId(), 151);
}

}  // namespace
}  // namespace qvt
