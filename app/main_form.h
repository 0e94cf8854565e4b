// The demo window: one button, one grid, the table "customer".
//
// Form1 holds Button1 and DBGrid1 (a data grid on DataSource1) and the
// non-visual components QVTDatabase1 (the database "MyQVT_Database" on the
// file "../QVTtest.qvt", taken from the current directory) and QVTTable1
// (its table "customer"). The button opens the table, which opens the
// database through the session; closing the window closes the database,
// and its table with it.
#pragma once

#include <QResizeEvent>
#include <string>

#include "components/database.h"
#include "components/table.h"
#include "platform/data/component.h"
#include "platform/data/data_source.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/form.h"

namespace qvt {

class TForm1 : public TForm {
 private:
  // The owner of the non-visual components; made first, freed last.
  TComponent FComponents;

 public:
  TForm1();
  ~TForm1() override;

  void FormCreate();
  void Button1Click();
  bool FormCloseQuery();

  TButton* Button1;    // owned by the window (Qt parent)
  TDataGrid* DBGrid1;  // owned by the window (Qt parent)
  // Owned by FComponents.
  TQVTDatabase* QVTDatabase1;
  TQVTTable* QVTTable1;
  TDataSource* DataSource1;

 protected:
  void resizeEvent(QResizeEvent* Event) override;
};

}  // namespace qvt
