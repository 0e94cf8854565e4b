// The field manager of a table: its field definitions, the translation between
// the in-memory and the stored record layout, default values and
// auto-increment values.
//
// Every table object owns one field manager. Its definitions and offsets
// change only when the table is restructured. The last auto-increment values
// live in memory and in the table's most-updated area; a disk table reloads
// that area before an insert so that several processes share one sequence.
//
// Stored form of the last values (the field manager's share of the
// most-updated area), at a running offset:
//   4 bytes      count k, signed
//   8 x k bytes  the last values, signed, little-endian, in field order
//
// Session arguments may be nullptr for the engine's own work outside a user
// session: no sequence value is kept or asked for then.
//
// The field manager has no lock of its own: callers hold the table object's
// lock (and in multi-user mode the table lock that guards the reload).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/meta/auto_increment.h"
#include "engine/meta/field_def.h"

namespace qvt {

class TQVTTableData;

class TQVTBaseFieldManager {
 public:
  // TableData: the owning table object (not owned; it outlives the manager).
  explicit TQVTBaseFieldManager(TQVTTableData* TableData);
  virtual ~TQVTBaseFieldManager();
  TQVTBaseFieldManager(const TQVTBaseFieldManager&) = delete;
  TQVTBaseFieldManager& operator=(const TQVTBaseFieldManager&) = delete;

  // --- the virtual operations, in slot order -------------------------------
  // slot 0: advances field FieldNo's last value by one step of its sequence
  // (auto_increment.h) and returns it. FieldNo outside the fields raises
  // 30402, beyond the last values 30403, both "Field #<n> not found".
  virtual int64_t IncrementLastAutoinc(int32_t FieldNo);
  // slot 1: writes the default of every non-BLOB field that has one into
  // RecordBuffer (an in-memory record) and clears its null flag, whatever the
  // buffer held. An expression default is evaluated now and cast to the
  // field's storage type; a stored default of another type is cast too. The
  // field area is zeroed first; text that does not fit is cut at a character
  // boundary and keeps its terminator. A default that evaluates to null
  // leaves the field null.
  virtual void ApplyDefaultValuesToRecordBuffer(TQVTSequenceSession* Session,
                                                uint8_t* RecordBuffer);
  // slot 2: for each auto-increment field: a null field gets the next value
  // of its sequence and loses its null flag; a value the record brings
  // (sign-extended for signed types) goes to UpdateLastAutoinc, so that
  // later generated values continue above it.
  virtual void ApplyAutoincsToRecordBuffer(TQVTSequenceSession* Session, uint8_t* RecordBuffer);
  // slot 3: IncrementLastAutoinc, and the value is stored as Session's last
  // value of the field (by the field's ObjectID).
  virtual int64_t GetNextAutoinc(TQVTSequenceSession* Session, int32_t FieldNo);
  // slot 4: Session's last value of the field when it holds one; otherwise,
  // in a multi-user session, 30012 "No SequenceLastValue in session for
  // sequence '<name>'. Call GetNextVal first"; otherwise the field's last
  // value for an auto-increment field, else 0.
  virtual int64_t GetLastAutoinc(TQVTSequenceSession* Session, int32_t FieldNo);

  // A larger InsertedValue becomes the field's last value and Session's last
  // value of the field; a smaller or equal one changes nothing.
  void UpdateLastAutoinc(TQVTSequenceSession* Session, int32_t FieldNo, int64_t InsertedValue);

  // Reads the field definitions, then RecalcFieldOffsets and
  // InitLastAutoIncValues.
  void LoadMetadata(TQVTStream* Stream);
  void SaveMetadata(TQVTStream* Stream) const;
  // Read / write the last values at Offset and advance Offset past them.
  // Loading resizes the values to the stored count. An area that does not fit
  // Buf (a negative count included) raises 10434 and changes nothing.
  void LoadMostUpdated(std::span<const uint8_t> Buf, int32_t& Offset);
  void SaveMostUpdated(std::span<uint8_t> Buf, int32_t& Offset) const;
  // Bytes SaveMostUpdated writes.
  int32_t MostUpdatedSize() const;

  void RecalcFieldOffsets() { FFieldDefs->RecalcFieldOffsets(); }
  // One value per field: the initial value of an auto-increment field, else 0.
  void InitLastAutoIncValues();

  // The record layout translations (record_layout.h) over this table's fields.
  void DiskRecordBufferToMemRecordBuffer(const uint8_t* DiskRecordBuffer,
                                         uint8_t* MemRecordBuffer) const;
  void MemRecordBufferToDiskRecordBuffer(const uint8_t* MemRecordBuffer,
                                         uint8_t* DiskRecordBuffer) const;
  bool CompareRecordBuffers(const uint8_t* RecordBuffer1, const uint8_t* RecordBuffer2) const;
  // True when a field is stored as a BLOB. The first BLOB field whose block
  // size is not above 0 raises 10421 "BLOB block size should be > 0 for field
  // <name>".
  bool BlobFieldsPresent() const;

  TQVTFieldDefs& FieldDefs() { return *FFieldDefs; }
  const TQVTFieldDefs& FieldDefs() const { return *FFieldDefs; }
  TQVTTableData* TableData() const { return FTableData; }
  const std::vector<int64_t>& LastAutoIncValues() const { return FLastAutoIncValues; }

 private:
  void CheckAutoincFieldNo(int32_t FieldNo) const;

  std::unique_ptr<TQVTFieldDefs> FFieldDefs;
  TQVTTableData* FTableData;
  std::vector<int64_t> FLastAutoIncValues;
};

}  // namespace qvt
