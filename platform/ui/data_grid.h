// The data grid: a table view over a data source.
//
// Selecting a row makes its record the dataset's current one; editing a
// cell posts the new value when the editor closes. Insert appends a record,
// Ctrl+Delete deletes the current one after a confirmation.
#pragma once

#include <QTableView>

#include "platform/data/data_source.h"
#include "platform/ui/data_grid_model.h"

namespace qvt {

class TDataGrid : public QTableView {
 public:
  explicit TDataGrid(QWidget* Parent = nullptr);

  TDataSource* DataSource() const { return FModel->DataSource(); }
  void SetDataSource(TDataSource* Source) { FModel->SetDataSource(Source); }
  TDataGridModel& Model() const { return *FModel; }

  // Deletes the current record when the user confirms; true when deleted.
  bool DeleteCurrent();
  // Appends an empty record (defaults and auto-increment values filled in).
  bool AppendRecord();

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;

 private:
  TDataGridModel* FModel;  // owned by the view (Qt parent)
};

}  // namespace qvt
