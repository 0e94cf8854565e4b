/*
 * Serves cells from a cache of row blocks and runs edits against the dataset, while a data link
 * reports changes made elsewhere. data() asks Block() for the block holding a row; on a miss
 * ReadBlock() steps through the dataset and returns to its bookmark. FOwnMove is set around the
 * model's reads and edits, so the link events they raise do not clear the cache midway; Apply()
 * refreshes once at the end instead. FIndex holds iterators into FBlocks, so the two must change
 * together.
 */
#include "platform/ui/data_grid_model.h"

#include <exception>

#include "platform/data/dataset.h"
#include "platform/data/ui_services.h"

namespace qvt {

namespace {

// Sets a flag for the lifetime of the guard.
class TFlagGuard {
 public:
  // Keeping the old value lets guards nest: an inner one puts back true, not false. The destructor
  // also runs when an exception leaves the scope.
  explicit TFlagGuard(bool& Flag) : FFlag(Flag), FOld(Flag) { FFlag = true; }
  ~TFlagGuard() { FFlag = FOld; }

 private:
  bool& FFlag;
  bool FOld;
};

QString ToQString(const std::string& Text) {
  return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

// What a cell shows: money with its two decimals, other numbers in full
// without an exponent where they fit, everything else as the field's text.
QString CellText(const TField& Field) {
  // For example, 12.5 shows as "12.50" when it is currency and as "12.5" when it is a float.
  // Fifteen significant digits keep 0.1 from showing binary rounding noise.
  switch (Field.DataType()) {
    case ftCurrency:
      return QString::number(Field.AsFloat(), 'f', 2);
    case ftFloat:
      return QString::number(Field.AsFloat(), 'g', 15);
    default:
      return ToQString(Field.AsString());
  }
}

}  // namespace

class TDataGridModel::TLink : public TDataLink {
 public:
  explicit TLink(TDataGridModel& Model) : FModel(Model) {}

 protected:
  void ActiveChanged() override { FModel.LinkActiveChanged(); }
  void LayoutChanged() override { FModel.LinkActiveChanged(); }
  void DataSetChanged() override { FModel.LinkDataChanged(); }
  void DataSetScrolled(int Distance) override {
    // A scroll from elsewhere just forgets the remembered row; CurrentRow() asks the dataset again
    // when the row is next needed. The cached cells stay, since no values changed.
    if (!FModel.FOwnMove) FModel.FCurrentRow = -1;
  }
  void RecordChanged(TField* Field) override { FModel.LinkRecordChanged(); }
  void EditingChanged() override { FModel.LinkRecordChanged(); }

 private:
  TDataGridModel& FModel;
};

TDataGridModel::TDataGridModel(QObject* Parent)
    : QAbstractTableModel(Parent), FLink(std::make_unique<TLink>(*this)) {}

// Detaches while the cache members still exist. FLink is declared before them and so is destroyed
// after them, and its callbacks use them.
TDataGridModel::~TDataGridModel() { FLink->SetDataSource(nullptr); }

TDataSource* TDataGridModel::DataSource() const { return FLink->DataSource(); }

void TDataGridModel::SetDataSource(TDataSource* Source) {
  FLink->SetDataSource(Source);
  // Runs even when the source is the same one, so setting it again picks up a field whose Visible
  // has changed.
  Rebuild();
}

void TDataGridModel::SetCacheBlocks(int Value) {
  // At least one block has to stay, because Block() returns a pointer to the front entry after
  // trimming.
  FCacheBlocks = Value < 1 ? 1 : Value;
  while (static_cast<int>(FBlocks.size()) > FCacheBlocks) {
    FIndex.erase(FBlocks.back().first);
    FBlocks.pop_back();
  }
}

TField* TDataGridModel::ColumnField(int Column) const {
  if (Column < 0 || Column >= static_cast<int>(FColumns.size())) return nullptr;
  return FColumns[static_cast<size_t>(Column)];
}

void TDataGridModel::LinkActiveChanged() {
  if (!FOwnMove) Rebuild();
}

void TDataGridModel::LinkDataChanged() {
  if (FOwnMove) return;
  // A post, delete, refresh or a new filter: rows and their count may differ.
  TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  const int count = dataSet != nullptr ? dataSet->RecordCount() : 0;
  // With the same count a repaint is enough, and views keep their selection; a different count
  // needs a full model reset.
  if (dataSet == nullptr || count != FRowCount) {
    Rebuild();
    return;
  }
  FBlocks.clear();
  FIndex.clear();
  FCurrentRow = -1;
  if (FRowCount > 0 && !FColumns.empty())
    emit dataChanged(index(0, 0), index(FRowCount - 1, static_cast<int>(FColumns.size()) - 1));
}

void TDataGridModel::LinkRecordChanged() {
  if (FOwnMove) return;
  const int row = CurrentRow();
  if (row < 0) return;
  // Blocks are keyed by their first row: row 130 gives 130 - 2 = 128. Dropping that one block
  // makes the next read fetch the record afresh while the others stay cached.
  const auto it = FIndex.find(row - row % BlockRows);
  if (it != FIndex.end()) {
    FBlocks.erase(it->second);
    FIndex.erase(it);
  }
  if (!FColumns.empty())
    emit dataChanged(index(row, 0), index(row, static_cast<int>(FColumns.size()) - 1));
}

void TDataGridModel::Rebuild() {
  // The reset encloses every change to columns and row count, so views do not ask for cells of a
  // half-built model.
  beginResetModel();
  FBlocks.clear();
  FIndex.clear();
  FColumns.clear();
  FRowCount = 0;
  FCurrentRow = -1;
  TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  if (dataSet != nullptr) {
    for (int i = 0; i < dataSet->FieldCount(); ++i) {
      // These pointers are borrowed from the dataset. Active and layout events lead back here so
      // that the list is remade.
      TField* field = &dataSet->Fields()[i];
      if (field->Visible) FColumns.push_back(field);
    }
    const int count = dataSet->RecordCount();
    FRowCount = count < 0 ? 0 : count;
  }
  endResetModel();
}

bool TDataGridModel::MoveToRow(int Row) {
  TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  if (dataSet == nullptr || Row < 0 || Row >= FRowCount) return false;
  if (dataSet->State() != dsBrowse) dataSet->CheckBrowseMode();
  // Record numbers start at 1 and rows at 0, so row 150 is record 151. Reading the number back
  // shows whether the dataset accepted it.
  dataSet->SetRecNoValue(Row + 1);
  if (dataSet->RecNo() != Row + 1) {
    // A dataset without record numbers: walk from the first record.
    dataSet->First();
    if (dataSet->MoveBy(Row) != Row) return false;
  }
  FCurrentRow = Row;
  return true;
}

int TDataGridModel::CurrentRow() const {
  // A known row is answered from memory. An unknown one is never remembered as such, so each call
  // asks the dataset again.
  if (FCurrentRow >= 0) return FCurrentRow;
  TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  if (dataSet == nullptr || dataSet->IsEmpty()) return -1;
  const int recNo = dataSet->RecNo();
  FCurrentRow = recNo > 0 ? recNo - 1 : -1;
  return FCurrentRow;
}

// Steps forward from First and appends cells row by row, the layout that data() relies on. The
// last block may be short: of 150 rows, the block at 128 holds 22.
TDataGridModel::TBlock TDataGridModel::ReadBlock(int First) const {
  TBlock block;
  TDataSet* dataSet = FLink->DataSet();
  TFlagGuard guard(FOwnMove);
  const TBookmark back = dataSet->GetBookmark();
  // MoveToRow() overwrites FCurrentRow, so the old value is saved along with the bookmark and put
  // back after the reading.
  const int backRow = FCurrentRow;
  auto* self = const_cast<TDataGridModel*>(this);
  if (!self->MoveToRow(First)) return block;
  for (int i = 0; i < BlockRows && First + i < FRowCount; ++i) {
    for (TField* field : FColumns) {
      const bool null = field->IsNull();
      block.Nulls.push_back(null);
      block.Cells.push_back(null ? QString() : CellText(*field));
    }
    ++block.Rows;
    ++FRowsRead;
    // Leaves before Next() once the last wanted row is read, so no record beyond the block is
    // fetched.
    if (i + 1 == BlockRows || First + i + 1 >= FRowCount) break;
    dataSet->Next();
    if (dataSet->Eof()) break;
  }
  if (!back.empty()) dataSet->GotoBookmark(back);
  FCurrentRow = backRow;
  return block;
}

const TDataGridModel::TBlock* TDataGridModel::Block(int First) const {
  const auto it = FIndex.find(First);
  if (it != FIndex.end()) {
    // Splicing moves the list node without copying it, and the iterator stored in FIndex stays
    // valid.
    FBlocks.splice(FBlocks.begin(), FBlocks, it->second);
    return &FBlocks.front().second;
  }
  TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  // Moving the dataset would post or lose a pending edit.
  if (dataSet == nullptr || dataSet->State() != dsBrowse) return nullptr;
  TBlock block;
  try {
    block = ReadBlock(First);
  } catch (const std::exception& Error) {
    UiServices().ShowError(Error.what());
    return nullptr;
  }
  FBlocks.emplace_front(First, std::move(block));
  FIndex[First] = FBlocks.begin();
  while (static_cast<int>(FBlocks.size()) > FCacheBlocks) {
    FIndex.erase(FBlocks.back().first);
    FBlocks.pop_back();
  }
  // The pointer holds until this block is evicted or the cache is cleared, so callers use it at
  // once and do not keep it.
  return &FBlocks.front().second;
}

int TDataGridModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : FRowCount;
}

int TDataGridModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TDataGridModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || (Role != Qt::DisplayRole && Role != Qt::EditRole)) return {};
  const int row = Index.row();
  const int column = Index.column();
  if (row >= FRowCount || column >= static_cast<int>(FColumns.size())) return {};
  // The record being edited shows its pending values.
  TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  if (dataSet != nullptr && (dataSet->State() == dsEdit) && row == CurrentRow()) {
    TField* field = FColumns[static_cast<size_t>(column)];
    return field->IsNull() ? QVariant() : QVariant(CellText(*field));
  }
  const TBlock* block = Block(row - row % BlockRows);
  const int inBlock = row % BlockRows;
  // Blank cells result when an uncached row is asked for during an edit, or when the row lies past
  // the end of a short block.
  if (block == nullptr || inBlock >= block->Rows) return {};
  // With two columns, row 70 and column 1 lie in the block at 64: row 6 within it, so cell 6 * 2 +
  // 1 = 13.
  const size_t cell = static_cast<size_t>(inBlock) * FColumns.size() + static_cast<size_t>(column);
  if (block->Nulls[cell]) return {};
  return block->Cells[cell];
}

QVariant TDataGridModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Role != Qt::DisplayRole) return {};
  if (Orientation == Qt::Vertical) return Section + 1;
  const TField* field = ColumnField(Section);
  return field != nullptr ? QVariant(ToQString(field->DisplayName())) : QVariant();
}

Qt::ItemFlags TDataGridModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  const TField* field = ColumnField(Index.column());
  // setData() tests the resulting flag too, so this condition governs both the editor and direct
  // calls.
  if (dataSet != nullptr && field != nullptr && !FLink->ReadOnly && !field->ReadOnly &&
      !field->Calculated() && dataSet->CanModify())
    result |= Qt::ItemIsEditable;
  return result;
}

// Change sets FOwnMove with a guard of its own, which is released before the refresh below.
// Success and failure are refreshed alike, as a failed change may already have altered some
// records.
template <typename F>
bool TDataGridModel::Apply(F&& Change) {
  TDataSet* dataSet = FLink->Active() ? FLink->DataSet() : nullptr;
  if (dataSet == nullptr) return false;
  std::string failure;
  try {
    Change(*dataSet);
  } catch (const std::exception& Error) {
    failure = Error.what();
    try {
      if (dataSet->State() == dsEdit || dataSet->State() == dsInsert) dataSet->Cancel();
    } catch (const std::exception&) {
      // The first failure is the one the user needs to see.
    }
  }
  // The dataset's events were suppressed while the model changed it; show
  // the outcome now, with the dataset back in browse state.
  const int count = dataSet->RecordCount();
  if (count != FRowCount) {
    Rebuild();
  } else {
    FBlocks.clear();
    FIndex.clear();
    FCurrentRow = -1;
    if (FRowCount > 0 && !FColumns.empty())
      emit dataChanged(index(0, 0), index(FRowCount - 1, static_cast<int>(FColumns.size()) - 1));
  }
  if (!failure.empty()) {
    // Comes last because a message dialog can run an event loop in which views repaint; by then
    // the cache and row count are up to date.
    UiServices().ShowError(failure);
    return false;
  }
  return true;
}

bool TDataGridModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  if (!Index.isValid() || Role != Qt::EditRole || !(flags(Index) & Qt::ItemIsEditable))
    return false;
  TField* field = ColumnField(Index.column());
  const int row = Index.row();
  return Apply([&](TDataSet& DataSet) {
    TFlagGuard guard(FOwnMove);
    // Raising an error here leads to the handler in Apply(), which cancels any edit already begun
    // and shows the message.
    if (!MoveToRow(row)) DatabaseError("Record not found", &DataSet);
    if (!FLink->Edit()) DatabaseError("Cannot modify a read-only dataset", &DataSet);
    const QByteArray text = Value.toString().toUtf8();
    if (Value.isNull() || text.isEmpty())
      field->Clear();
    else
      field->SetAsString(std::string_view(text.constData(), static_cast<size_t>(text.size())));
    DataSet.Post();
  });
}

bool TDataGridModel::insertRows(int Row, int Count, const QModelIndex& Parent) {
  if (Parent.isValid() || Count < 1) return false;
  return Apply([&](TDataSet& DataSet) {
    TFlagGuard guard(FOwnMove);
    // Each record is posted before the next is begun. Those posted before a failure remain, and
    // Apply() then sees the new count.
    for (int i = 0; i < Count; ++i) {
      DataSet.Append();
      DataSet.Post();
    }
  });
}

bool TDataGridModel::removeRows(int Row, int Count, const QModelIndex& Parent) {
  if (Parent.isValid() || Count < 1 || Row < 0 || Row + Count > FRowCount) return false;
  return Apply([&](TDataSet& DataSet) {
    TFlagGuard guard(FOwnMove);
    for (int i = 0; i < Count; ++i) {
      // The same row is used on every pass because later records move up: removing two at row 1
      // from IDs 1 to 5 deletes 2 and then 3.
      if (!MoveToRow(Row)) DatabaseError("Record not found", &DataSet);
      DataSet.Delete();
    }
  });
}

}  // namespace qvt
