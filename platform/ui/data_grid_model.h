// The table model behind the data grid: rows of a dataset, read through a
// data link, only as far as the view asks for them.
//
// The model follows one data source. Its columns are the visible fields of
// the dataset; its row count is the dataset's record count. Cells are read a
// block of rows at a time and kept in a bounded row cache (least recently
// used blocks go first), so a view scrolled to the end of a large table reads
// the rows it shows and not the ones before them. While it reads, the model
// moves the dataset and puts it back on the record it was on.
//
// Edits go through the dataset: a changed cell is Edit, the field's text,
// Post; removeRows deletes records; insertRows appends one empty record per
// row. A failure cancels the change, and its message is shown through the
// UI services after the dataset call has returned, never inside it.
//
// Threads: the model belongs to the GUI thread, like its dataset.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/data/data_source.h"

namespace qvt {

class TDataGridModel : public QAbstractTableModel {
 public:
  // Rows read together when a cell outside the cache is asked for.
  static constexpr int BlockRows = 64;

  explicit TDataGridModel(QObject* Parent = nullptr);
  ~TDataGridModel() override;

  TDataSource* DataSource() const;
  // Source: not owned; nullptr detaches the model.
  void SetDataSource(TDataSource* Source);

  // Most blocks kept in the row cache.
  int CacheBlocks() const { return FCacheBlocks; }
  void SetCacheBlocks(int Value);
  // Records whose values the model has read since it was created (each read
  // of a block counts its rows).
  int64_t RowsRead() const { return FRowsRead; }
  // The field shown in Column, or nullptr.
  TField* ColumnField(int Column) const;
  // Moves the dataset to Row (0-based); false when there is no such row.
  bool MoveToRow(int Row);
  // The dataset's current row, or -1 when unknown.
  int CurrentRow() const;

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation,
                      int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;
  bool insertRows(int Row, int Count, const QModelIndex& Parent = QModelIndex()) override;
  bool removeRows(int Row, int Count, const QModelIndex& Parent = QModelIndex()) override;

 private:
  class TLink;
  struct TBlock {
    std::vector<QString> Cells;  // row-major, FColumns.size() per row
    std::vector<bool> Nulls;
    int Rows = 0;
  };
  friend class TLink;

  // Data-link events that did not come from the model's own reads.
  void LinkActiveChanged();
  void LinkDataChanged();
  void LinkRecordChanged();

  void Rebuild();
  const TBlock* Block(int First) const;
  TBlock ReadBlock(int First) const;
  // Runs Change on the dataset; on failure cancels and shows the message.
  template <typename F>
  bool Apply(F&& Change);

  std::unique_ptr<TLink> FLink;
  std::vector<TField*> FColumns;
  int FRowCount = 0;
  int FCacheBlocks = 32;
  mutable bool FOwnMove = false;  // the model itself is moving the dataset
  mutable int64_t FRowsRead = 0;
  mutable std::unordered_map<int, std::list<std::pair<int, TBlock>>::iterator> FIndex;
  mutable std::list<std::pair<int, TBlock>> FBlocks;  // most recently used first
  mutable int FCurrentRow = -1;
};

}  // namespace qvt
