// A dataset over rows kept in memory, for tests of the dataset framework and
// as the "any dataset" of tests that copy between datasets.
//
// Columns come from FieldDefs (set while closed). Each row is held as the data
// part of a record buffer: one null bit per column (set = null), then each
// column's native value at its offset. A record buffer is that data part, a
// 4-byte row id (the bookmark; ids stay with their rows through inserts and
// deletes), the bookmark flag byte, then the calculated-field area.
//
// The cursor is a row index: -1 before the first row, Rows().size() after the
// last. Rows outside the master range (MasterSource + MasterFields matched
// against DetailFields) or rejected by the filter are skipped by GetRecord.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"
#include "platform/data/variant_convert.h"

namespace qvt::testing {

// Serves rows from vectors through the record-buffer interface of TDataSet. InternalOpen computes
// the column offsets; the first cursor access after it runs Flush, which encodes the rows added
// until then. GetRecord moves FCursor and lets Visible copy a row into the caller's buffer and
// test it, while InternalPost and InternalDelete find their place again by the id in the buffer.
// FRows and FIds run in parallel, so a change to one needs the same change to the other. Encoding
// and range tests borrow the field accessors by switching the dataset state and its buffer, then
// switching back.
class TVectorDataSet : public TDataSet {
 public:
  TVectorDataSet() : FMasterLink(this) {
    FMasterLink.OnMasterChange = [this] { MasterChanged(); };
    FMasterLink.OnMasterDisable = [this] { MasterChanged(); };
  }

  // Appends a row (values in column order; missing values are null). While
  // closed the row is kept and stored at the next open.
  void AddRow(const TKeyValues& Values) {
    // Being open is not enough: until the first Flush after an open, rows still queue in FPending,
    // which keeps them in the order they were added.
    if (!FOpen || !FLaidOut) {
      FPending.push_back(Values);
      return;
    }
    // Encoding comes first, so a value that cannot be converted throws before either vector has
    // grown.
    FRows.push_back(EncodeRow(Values));
    FIds.push_back(FNextId++);
  }
  // Counts stored and waiting rows alike, whatever the filter and the master range hide;
  // GetRecordCount is the one that respects those.
  int RowCount() const { return static_cast<int>(FRows.size() + FPending.size()); }
  const std::vector<std::vector<uint8_t>>& Rows() const { return FRows; }
  // Offset of column Index in a row; its null bit is bit Index % 8 of byte
  // Index / 8.
  uint32_t ColumnOffset(int Index) const { return FOffsets.at(Index); }
  void SetReadOnly(bool Value) { FReadOnly = Value; }

  // Master-detail: rows whose DetailFields equal the master's MasterFields.
  void SetMasterSource(TDataSource* Source) {
    // Tested before the link is touched, so a refused source leaves the present one in place.
    if (Source != nullptr && IsLinkedTo(Source))
      DatabaseError("Circular datalinks are not allowed", this);
    FMasterLink.SetDataSource(Source);
  }
  TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }
  void SetMasterFields(const std::string& Value) { FMasterLink.SetFieldNames(Value); }
  std::string DetailFields;
  int CompareBookmarks(const TBookmark& Left, const TBookmark& Right) override {
    if (Left.empty() || Right.empty()) return TDataSet::CompareBookmarks(Left, Right);
    // Order is the present row position, not the id: an inserted row has a higher id than the rows
    // after it. A deleted row's bookmark gets INT64_MAX, so it sorts after all stored rows and
    // equal to another deleted one.
    const int64_t l = IndexOfBookmark(Left), r = IndexOfBookmark(Right);
    return l < r ? -1 : (l > r ? 1 : 0);
  }
  // Calls of GetRecord (for tests of how many reads an operation costs).
  int64_t GetRecordCalls = 0;

 protected:
  uint8_t* AllocRecordBuffer() override {
    // The 5 is the 4-byte row id plus the flag byte. Zeroing leaves id 0, which no row has at
    // first, as FNextId starts at 1.
    const size_t size = static_cast<size_t>(FDataSize) + 5 + static_cast<size_t>(CalcFieldsSize());
    uint8_t* b = new uint8_t[size];
    std::memset(b, 0, size);
    return b;
  }
  void FreeRecordBuffer(uint8_t*& Buffer) override {
    delete[] Buffer;
    Buffer = nullptr;
  }
  // Only the data part; the id, the flag and the calculated fields behind it are not counted.
  int GetRecordSize() override { return static_cast<int>(FDataSize); }
  bool IsCursorOpen() const override { return FOpen; }

  void InternalInitFieldDefs() override {}
  void InternalOpen() override {
    InternalInitFieldDefs();
    if (FieldDefs().Count() == 0) DatabaseError("No columns defined", this);
    FOffsets.clear();
    // The null bits come first, rounded up to whole bytes: 3 columns take 1 byte, 9 take 2.
    uint32_t offset = static_cast<uint32_t>((FieldDefs().Count() + 7) / 8);
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      const TFieldDef& d = FieldDefs()[i];
      // Rounds up to a multiple of 8. With two 4-byte columns the null byte ends at 1, so the
      // first value goes to 8 and ends at 12, and the second goes to 16.
      offset = (offset + 7) & ~7u;  // each value aligned as its type wants
      FOffsets.push_back(offset);
      // A BLOB column holds the number of its value in FBlobs.
      offset += IsBlobFieldType(d.DataType) ? 4 : NativeDataSize(d.DataType, d.Size);
    }
    // Stored rows keep the layout they were written in.
    if (!FRows.empty() && (offset != FDataSize || FOffsets != FRowOffsets))
      DatabaseError("The columns changed while rows are stored", this);
    FDataSize = offset;
    FRowOffsets = FOffsets;
    CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    // Relies on FDataSize having been set just above; the calculated area starts right after the
    // id and flag.
    SetCalcFieldsOffset(static_cast<int>(FDataSize) + 5);
    FCursor = -1;
    FOpen = true;
    // Rows in FPending are not encoded here but at the first Flush, and AddRow keeps queueing
    // until then.
    FLaidOut = false;
  }
  void InternalClose() override {
    // Rows stay; default fields go with the layout they were bound to.
    BindFields(false);
    FOpen = false;
    FLaidOut = false;
  }

  bool GetFieldLayout(const TField& Field, TFieldLayout& Layout) override {
    // FieldNo counts from 1. A field without a stored column falls outside the range and gets no
    // layout.
    const int index = Field.FieldNo() - 1;
    if (index < 0 || index >= static_cast<int>(FOffsets.size())) return false;
    Layout.Storage = NativeStorage(Field.DataType());
    if (Layout.Storage == TFieldStorage::None) return false;
    Layout.Null = TNullFlag::BitSet;
    Layout.NullOffset = static_cast<uint32_t>(index / 8);
    // Column index 9 has its null bit in byte 1 with mask 2.
    Layout.NullMask = static_cast<uint8_t>(1u << (index % 8));
    Layout.Offset = FOffsets[index];
    Layout.Size = NativeDataSize(Field.DataType(), Field.Size());
    return true;
  }

  bool GetFieldData(const TField& Field, void* Buffer) override {
    // For a BLOB this answers only whether there is a value and leaves Buffer untouched; the
    // content comes from CreateBlobStream, which calls this with a null Buffer.
    if (!IsBlobFieldType(Field.DataType())) return TDataSet::GetFieldData(Field, Buffer);
    const int index = Field.FieldNo() - 1;
    const uint8_t* buf = StateBuffer();
    return buf != nullptr && (buf[index / 8] & (1u << (index % 8))) == 0;
  }
  void SetFieldData(TField& Field, const void* Buffer) override {
    if (!IsBlobFieldType(Field.DataType()) || Buffer != nullptr) {
      TDataSet::SetFieldData(Field, Buffer);
      return;
    }
    // From here on the call clears a BLOB, which needs only its null bit. The slot number stays in
    // the row but is not read while that bit is set.
    if (State() != dsEdit && State() != dsInsert && State() != dsInternalCalc)
      DatabaseError("Dataset not in edit or insert mode", this);
    const int index = Field.FieldNo() - 1;
    StateBuffer()[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
    // No change event in dsInternalCalc, the state in which EncodeRow fills rows that are not the
    // current record.
    if (State() != dsInternalCalc) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&Field));
  }
  // A read stream copies the value; a write stream stores a new value when
  // released, so that cancelling an edit drops it with the buffer.
  std::unique_ptr<TBlobStream> CreateBlobStream(TField& Field, TBlobStreamMode Mode) override {
    if (!IsBlobFieldType(Field.DataType())) return TDataSet::CreateBlobStream(Field, Mode);
    if (Mode != bmRead && State() != dsEdit && State() != dsInsert && State() != dsInternalCalc)
      DatabaseError("Dataset not in edit or insert mode", this);
    auto stream = std::make_unique<TStream>(this, Field.FieldNo() - 1, Mode != bmRead);
    // A stream opened for writing also starts with the old value, at position 0, so a caller that
    // wants to replace it with something shorter must cut it with SetSize.
    if (GetFieldData(Field, nullptr)) {
      uint32_t slot;
      std::memcpy(&slot, StateBuffer() + FOffsets[Field.FieldNo() - 1], 4);
      stream->Data = FBlobs.at(slot);
    }
    return stream;
  }

  TGetResult GetRecord(uint8_t* Buffer, TGetMode GetMode, bool DoCheck) override {
    ++GetRecordCalls;
    Flush();
    const int64_t n = static_cast<int64_t>(FRows.size());
    for (;;) {
      if (GetMode == gmNext) {
        // The cursor stops at n however often gmNext is called, so one gmPrior from there reaches
        // the last row. The gmPrior branch does the same at -1.
        if (FCursor >= n) return grEOF;
        if (++FCursor >= n) return grEOF;
      } else if (GetMode == gmPrior) {
        if (FCursor < 0) return grBOF;
        if (--FCursor < 0) return grBOF;
      } else if (FCursor < 0 || FCursor >= n) {
        return grError;
      }
      if (Visible(Buffer, FCursor)) return grOK;
      // Hidden rows are stepped over only when moving. gmCurrent must not slide to another row, so
      // it reports an error instead.
      if (GetMode == gmCurrent) return grError;
    }
  }

  void InternalFirst() override {
    // Flushing comes before the cursor is set, as InternalLast needs the row count with the
    // waiting rows in it.
    Flush();
    FCursor = -1;
  }
  void InternalLast() override {
    Flush();
    FCursor = static_cast<int64_t>(FRows.size());
  }
  void InternalGotoBookmark(const uint8_t* Bookmark) override {
    uint32_t id;
    std::memcpy(&id, Bookmark, 4);
    // Linear search by id, because a stored index would go stale with the next insert or delete.
    const auto it = std::find(FIds.begin(), FIds.end(), id);
    // A bookmark of a deleted row leaves the cursor nowhere: gmCurrent fails.
    FCursor = it == FIds.end() ? -2 : it - FIds.begin();
  }
  void InternalSetToRecord(uint8_t* Buffer) override { InternalGotoBookmark(Buffer + FDataSize); }
  void GetBookmarkData(const uint8_t* Buffer, uint8_t* Data) override {
    std::memcpy(Data, Buffer + FDataSize, 4);
  }
  void SetBookmarkData(uint8_t* Buffer, const uint8_t* Data) override {
    std::memcpy(Buffer + FDataSize, Data, 4);
  }
  TBookmarkFlag GetBookmarkFlag(const uint8_t* Buffer) override {
    return static_cast<TBookmarkFlag>(Buffer[FDataSize + 4]);
  }
  void SetBookmarkFlag(uint8_t* Buffer, TBookmarkFlag Value) override {
    Buffer[FDataSize + 4] = Value;
  }

  // Makes every column null and its value bytes zero. The id and flag behind the data are left
  // alone, as they belong to the caller.
  void InternalInitRecord(uint8_t* Buffer) override {
    std::memset(Buffer, 0, FDataSize);
    std::memset(Buffer, 0xFF, (FieldDefs().Count() + 7) / 8);
  }
  bool GetCanModify() override { return !FReadOnly; }

  void InternalPost() override {
    TDataSet::InternalPost();
    uint8_t* buffer = ActiveBuffer();
    std::vector<uint8_t> data(buffer, buffer + FDataSize);
    if (State() == dsInsert) {
      // A new row goes to the end unless the flag says otherwise. With bfInserted the buffer holds
      // the id of the row to insert before: ids 1, 2, 3 and buffer id 2 give 1, 4, 2, 3. If that
      // row is gone, the end is used.
      int64_t at = static_cast<int64_t>(FRows.size());
      const TBookmarkFlag flag = GetBookmarkFlag(buffer);
      if (flag == bfBOF) {
        at = 0;
      } else if (flag == bfInserted) {
        uint32_t id;
        std::memcpy(&id, buffer + FDataSize, 4);
        const auto it = std::find(FIds.begin(), FIds.end(), id);
        if (it != FIds.end()) at = it - FIds.begin();
      }
      FRows.insert(FRows.begin() + at, std::move(data));
      FIds.insert(FIds.begin() + at, FNextId++);
      FCursor = at;
    } else {
      // An edit looks its row up by id and replaces the data in place, so the id and all bookmarks
      // to it stay valid.
      InternalSetToRecord(buffer);
      if (FCursor < 0) DatabaseError("Record not found", this);
      FRows[FCursor] = std::move(data);
    }
  }
  void InternalDelete() override {
    InternalSetToRecord(ActiveBuffer());
    if (FCursor < 0) DatabaseError("Record not found", this);
    // FCursor keeps its index, which now means the row that followed the deleted one, or the end
    // if the last row went.
    FRows.erase(FRows.begin() + FCursor);
    FIds.erase(FIds.begin() + FCursor);
  }

  int GetRecordCount() override {
    if (!FOpen) return 0;
    Flush();
    if (!FilterActive() && !Ranged()) return static_cast<int>(FRows.size());
    // Tests rows in the scratch buffer, so neither the cursor nor the active record moves, and
    // GetRecordCalls does not grow.
    int count = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(FRows.size()); ++i)
      if (Visible(ScratchBuffer(), i)) ++count;
    return count;
  }
  // Numbers start at 1 and count visible rows only: if the first of three rows is filtered out,
  // the third has number 2.
  int GetRecNo() override {
    if (State() == dsInsert || ActiveBuffer() == nullptr) return -1;
    uint32_t id;
    std::memcpy(&id, ActiveBuffer() + FDataSize, 4);
    int recNo = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(FRows.size()); ++i) {
      if (!Visible(ScratchBuffer(), i)) continue;
      ++recNo;
      if (FIds[i] == id) return recNo;
    }
    return -1;
  }
  void SetRecNo(int Value) override {
    CheckBrowseMode();
    int64_t last = -1;
    int recNo = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(FRows.size()); ++i) {
      if (!Visible(ScratchBuffer(), i)) continue;
      // Remembers the latest visible row, so a Value past the end lands on the last one: 9 with
      // five visible rows goes to the fifth. With no visible row nothing moves and no event fires.
      last = i;
      if (++recNo == Value) break;
    }
    if (last < 0) return;
    if (BeforeScroll) BeforeScroll(*this);
    FCursor = last;
    Resync(rmExact | rmCenter);
    if (AfterScroll) AfterScroll(*this);
  }

  void DoOnNewRecord() override {
    // Gives a new detail row the master's key values, so that it falls in the present range. Names
    // pair up by position and the shorter list decides. This runs before the inherited step, which
    // finds the values already set.
    if (FMasterLink.Active() && !DetailFields.empty()) {
      const std::vector<std::string> names = SplitFieldNames(DetailFields);
      for (size_t i = 0; i < names.size() && i < FMasterLink.Fields().size(); ++i)
        FieldByName(names[i]).SetAsVariant(FMasterLink.Fields()[i]->AsVariant());
    }
    TDataSet::DoOnNewRecord();
  }

  void BeforeDestruction() override {
    // The link's callbacks call MasterChanged on this object, so the link is detached before
    // anything is torn down.
    FMasterLink.SetDataSource(nullptr);
    TDataSet::BeforeDestruction();
    for (uint8_t*& b : FScratch)
      if (b != nullptr) delete[] b;
    FScratch.clear();
  }

 private:
  class TStream : public TBlobStream {
   public:
    TStream(TVectorDataSet* Owner, int Column, bool Writing)
        : FOwner(Owner), FColumn(Column), FWriting(Writing) {}
    // Releasing a writing stream is what stores the value: it is appended to FBlobs, its number
    // goes into the row buffer and the null bit is cleared. The buffer is looked up at this
    // moment, so release the stream before Post and while the dataset lives. Old values are not
    // overwritten, as stored rows may still hold their numbers. An empty stream stores an empty
    // value, not null.
    ~TStream() override {
      if (!FWriting) return;
      uint8_t* buf = FOwner->StateBuffer();
      const uint32_t slot = static_cast<uint32_t>(FOwner->FBlobs.size());
      FOwner->FBlobs.push_back(Data);
      std::memcpy(buf + FOwner->FOffsets[FColumn], &slot, 4);
      buf[FColumn / 8] &= static_cast<uint8_t>(~(1u << (FColumn % 8)));
    }
    int64_t Read(void* Buffer, int64_t Count) override {
      // Limited to what is left, so a read at the end returns 0.
      const int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, Size() - FPosition));
      std::memcpy(Buffer, Data.data() + FPosition, static_cast<size_t>(n));
      FPosition += n;
      return n;
    }
    int64_t Write(const void* Buffer, int64_t Count) override {
      if (!FWriting) DatabaseError("Cannot write to a read-only BLOB stream");
      // Grows only when needed and keeps the tail: writing "XY" at 2 over "abcdef" gives "abXYef".
      if (FPosition + Count > Size()) Data.resize(static_cast<size_t>(FPosition + Count));
      std::memcpy(Data.data() + FPosition, Buffer, static_cast<size_t>(Count));
      FPosition += Count;
      return Count;
    }
    int64_t Seek(int64_t Offset, int Origin) override {
      // Origin 0 counts from the start, 1 from the position, others from the end. The result stays
      // within 0 and Size(): in 10 bytes, -3 from the end gives 7 and +5 gives 10. Read and Write
      // rely on this bound.
      FPosition = std::clamp<int64_t>((Origin == 0   ? 0
                                       : Origin == 1 ? FPosition
                                                     : Size()) +
                                          Offset,
                                      0, Size());
      return FPosition;
    }
    int64_t Size() override { return static_cast<int64_t>(Data.size()); }
    void SetSize(int64_t NewSize) override {
      if (!FWriting) DatabaseError("Cannot write to a read-only BLOB stream");
      Data.resize(static_cast<size_t>(NewSize));
      // Shrinking pulls the position back to the new end, so that it does not point past the data.
      FPosition = std::min(FPosition, NewSize);
    }
    std::string Data;

   private:
    TVectorDataSet* FOwner;  // not owned
    int FColumn;
    bool FWriting;
    int64_t FPosition = 0;
  };

  bool Ranged() const { return FMasterLink.Active() && !DetailFields.empty(); }

  // Copies row Index into Buffer and tells whether it is in range and passes
  // the filter.
  bool Visible(uint8_t* Buffer, int64_t Index) {
    // Index must be a valid row, and Buffer must have the full size given by AllocRecordBuffer,
    // not just the data part.
    std::memcpy(Buffer, FRows[Index].data(), FDataSize);
    std::memcpy(Buffer + FDataSize, &FIds[Index], 4);
    Buffer[FDataSize + 4] = bfCurrent;
    // Calculated before the tests, so that range and filter can use calculated fields too. The
    // range goes first and spares the filter the rows outside it.
    GetCalcFields(Buffer);
    if (Ranged() && !InRange(Buffer)) return false;
    return !FilterActive() || RecordPassesFilter(Buffer);
  }

  bool InRange(uint8_t* Buffer) {
    const std::vector<std::string> names = SplitFieldNames(DetailFields);
    // The dsFilter state with FFilterBuffer makes the field accessors read Buffer instead of the
    // active record. The old buffer and state are put back because this may run inside another
    // such switch.
    const TDataSetState old = SetTempState(dsFilter);
    uint8_t* oldFilter = FFilterBuffer;
    FFilterBuffer = Buffer;
    bool in = true;
    for (size_t i = 0; i < names.size() && i < FMasterLink.Fields().size() && in; ++i)
      in = VarMatchesKey(FieldByName(names[i]).AsVariant(), FMasterValues.at(i), false, false);
    FFilterBuffer = oldFilter;
    RestoreState(old);
    return in;
  }

  void MasterChanged() {
    // Keeps a copy of the master's values, by position in its field list, for InRange to compare
    // with. It must be renewed before First, which already reads rows through the new range.
    FMasterValues.clear();
    if (FMasterLink.Active())
      for (TField* f : FMasterLink.Fields()) FMasterValues.push_back(f->AsVariant());
    if (Active()) {
      CheckBrowseMode();
      First();
    }
  }

  uint8_t* ScratchBuffer() {
    if (FScratch.empty()) FScratch.push_back(nullptr);
    // One buffer serves all callers and is overwritten by the next use, so results must be copied
    // out. It is replaced when the record size changes, as after a reopen with other columns.
    if (FScratch[0] == nullptr || FScratchSize != FDataSize + 5 + CalcFieldsSize()) {
      delete[] FScratch[0];
      FScratchSize = FDataSize + 5 + CalcFieldsSize();
      FScratch[0] = new uint8_t[FScratchSize]();
    }
    return FScratch[0];
  }

  int64_t IndexOfBookmark(const TBookmark& B) const {
    uint32_t id;
    std::memcpy(&id, B.data(), 4);
    const auto it = std::find(FIds.begin(), FIds.end(), id);
    // Unlike InternalGotoBookmark, a missing row gives the largest value here, which
    // CompareBookmarks uses for ordering.
    return it == FIds.end() ? INT64_MAX : it - FIds.begin();
  }

  std::vector<uint8_t> EncodeRow(const TKeyValues& Values) {
    std::vector<uint8_t> row(FDataSize);
    uint8_t* buffer = ScratchBuffer();
    // Starts with all columns null, so missing trailing values stay null; values beyond the last
    // column are ignored.
    InternalInitRecord(buffer);
    const TDataSetState old = SetTempState(dsInternalCalc);
    uint8_t* oldCalc = FCalcBuffer;
    // SetAsVariant then writes into the scratch buffer rather than the active record. Both
    // switches are undone on an exception as well, or later field access would go to the wrong
    // buffer.
    FCalcBuffer = buffer;
    try {
      for (size_t i = 0; i < Values.size() && i < static_cast<size_t>(FieldDefs().Count()); ++i) {
        TField* f = Fields().ByNumber(static_cast<int32_t>(i + 1));
        if (f != nullptr) f->SetAsVariant(Values[i]);
      }
    } catch (...) {
      FCalcBuffer = oldCalc;
      RestoreState(old);
      throw;
    }
    FCalcBuffer = oldCalc;
    RestoreState(old);
    std::memcpy(row.data(), buffer, FDataSize);
    return row;
  }

  void Flush() {
    // Set even with nothing waiting: from now on AddRow encodes its rows at once.
    FLaidOut = true;
    if (!FPending.empty()) FlushPending();
  }
  void FlushPending() {
    std::vector<TKeyValues> pending;
    // Emptied before encoding starts, so a Flush reached meanwhile does not encode the same rows
    // again.
    pending.swap(FPending);
    for (const TKeyValues& values : pending) {
      FRows.push_back(EncodeRow(values));
      FIds.push_back(FNextId++);
    }
  }

  TMasterDataLink FMasterLink;
  std::vector<TPlatformVariant> FMasterValues;
  std::vector<std::vector<uint8_t>> FRows;
  // Id of the row at the same index in FRows; ids are not reused after a delete.
  std::vector<uint32_t> FIds;
  std::vector<std::string> FBlobs;  // BLOB values by number; never shrinks
  std::vector<TKeyValues> FPending;
  std::vector<uint32_t> FOffsets;
  std::vector<uint32_t> FRowOffsets;  // the layout of FRows
  std::vector<uint8_t*> FScratch;     // owned
  uint32_t FScratchSize = 0;
  uint32_t FDataSize = 0;
  uint32_t FNextId = 1;
  int64_t FCursor = -1;
  bool FOpen = false;
  bool FLaidOut = false;
  bool FReadOnly = false;
};

}  // namespace qvt::testing
