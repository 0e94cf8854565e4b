/*
 * Turns the view's key presses and selection changes into calls on the model, which does the
 * dataset work. When the cursor enters another row, MoveToRow takes the dataset along. Appending
 * and deleting go through insertRows and removeRows, whose result is handed back to the caller.
 */
#include "platform/ui/data_grid.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "platform/data/ui_services.h"

namespace qvt {

TDataGrid::TDataGrid(QWidget* Parent) : QTableView(Parent), FModel(new TDataGridModel(this)) {
  setModel(FModel);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  // Row heights fixed up front: the view never measures rows it does not show.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

bool TDataGrid::DeleteCurrent() {
  // Without a current cell the dataset's own position is used, which is -1 when unknown.
  const int row = currentIndex().isValid() ? currentIndex().row() : FModel->CurrentRow();
  if (row < 0) return false;
  if (!UiServices().Confirm("Delete record?")) return false;
  return FModel->removeRows(row, 1);
}

bool TDataGrid::AppendRecord() {
  const bool done = FModel->insertRows(FModel->rowCount(), 1);
  if (done && FModel->rowCount() > 0) {
    const QModelIndex last = FModel->index(FModel->rowCount() - 1, 0);
    setCurrentIndex(last);
    scrollTo(last);
  }
  return done;
}

void TDataGrid::keyPressEvent(QKeyEvent* Event) {
  // While a cell editor is open, both keys keep their usual meaning in the base class.
  if (state() != QAbstractItemView::EditingState) {
    if (Event->key() == Qt::Key_Insert && Event->modifiers() == Qt::NoModifier) {
      AppendRecord();
      return;
    }
    if (Event->key() == Qt::Key_Delete && (Event->modifiers() & Qt::ControlModifier)) {
      DeleteCurrent();
      return;
    }
  }
  QTableView::keyPressEvent(Event);
}

void TDataGrid::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
  QTableView::currentChanged(Current, Previous);
  // A move sideways keeps the row number, so the dataset is not repositioned for it.
  if (Current.isValid() && Current.row() != Previous.row()) FModel->MoveToRow(Current.row());
}

}  // namespace qvt
