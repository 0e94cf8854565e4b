/*
 * Builds the window and ties the grid to the customer table. The constructor creates and places
 * the parts and hooks up the handlers, and FormCreate then links grid, data source, table and
 * database. No data is opened until the button is clicked, and closing the window closes the
 * database.
 */
#include "app/main_form.h"

#include <filesystem>

namespace qvt {

namespace {

constexpr int kClientWidth = 484;
constexpr int kClientHeight = 313;
// The button ends at 3 + 25 = 28, which leaves a gap of 4 pixels.
constexpr int kGridTop = 32;

}  // namespace

TForm1::TForm1()
    : Button1(new TButton("Button1", this)),
      DBGrid1(new TDataGrid(this)),
      QVTDatabase1(FComponents.Create<TQVTDatabase>()),
      QVTTable1(FComponents.Create<TQVTTable>()),
      DataSource1(FComponents.Create<TDataSource>()) {
  SetCaption("Form1");
  SetClientSize(kClientWidth, kClientHeight);
  Button1->setGeometry(8, 3, 75, 25);
  DBGrid1->setGeometry(0, kGridTop, kClientWidth, kClientHeight - kGridTop);
  QVTDatabase1->SetName("QVTDatabase1");
  QVTTable1->SetName("QVTTable1");
  DataSource1->SetName("DataSource1");
  OnCreate = [this] { FormCreate(); };
  OnCloseQuery = [this] { return FormCloseQuery(); };
  Button1->OnClick = [this] { Button1Click(); };
}

// The grid is a Qt child and is deleted by the base class, after the member FComponents and the
// data source it owns are gone.
TForm1::~TForm1() {
  // The grid lets go of its source before the components go.
  DBGrid1->SetDataSource(nullptr);
}

void TForm1::FormCreate() {
  DataSource1->SetDataSet(QVTTable1);
  DBGrid1->SetDataSource(DataSource1);
  // Fixed to a full path now: run from /data/run, it becomes /data/QVTtest.qvt.
  QVTDatabase1->SetDatabaseFileName(std::filesystem::absolute("../QVTtest.qvt").lexically_normal());
  QVTDatabase1->SetDatabaseName("MyQVT_Database");
  // The shared name is what links the table to the database.
  QVTTable1->SetDatabaseName("MyQVT_Database");
  QVTTable1->SetTableName("customer");
}

void TForm1::Button1Click() { QVTTable1->Open(); }

bool TForm1::FormCloseQuery() {
  QVTDatabase1->Close();
  return true;
}

void TForm1::resizeEvent(QResizeEvent* Event) {
  TForm::resizeEvent(Event);
  // The grid keeps its place under the button and follows every edge.
  DBGrid1->setGeometry(0, kGridTop, width(), height() - kGridTop);
}

}  // namespace qvt
