// Auto-increment sequences: the step from one generated value to the next, and
// what an engine session keeps of them.
//
// Each auto-increment field has a last value, shared by every session of the
// table (and, through the table's most-updated area, by every process). A
// step adds the field's increment (0 counts as 1) to the last value. A value
// past the maximum restarts at the minimum when the field cycles, and raises
// 20160 otherwise. The maximum is the field's AutoincMaxValue (0 = none), but
// never more than the field's storage type can hold: a generated value never
// wraps silently to the low bytes of a larger number.
//
// Each session also remembers the last value it generated or inserted for
// each field (keyed by the field definition's ObjectID), which is what a
// "last value" request answers in a session shared with other processes.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/types/field_types.h"

namespace qvt {

class TQVTFieldDef;

// What the field manager needs of an engine session: its per-session sequence
// values and whether the database is shared with other processes. An engine
// session keeps the values as its sequence value objects.
class TQVTSequenceSession {
 public:
  virtual ~TQVTSequenceSession() = default;
  // True when the session works on a database in multi-user mode.
  virtual bool GetMultiUser() const = 0;
  // The session's last value of the sequence ObjectID, if it holds one.
  virtual std::optional<int64_t> GetSequenceValue(int32_t ObjectID) const = 0;
  // Stores Value as the session's last value of ObjectID, replacing an
  // earlier one.
  virtual void SetSequenceValue(int32_t ObjectID, int64_t Value) = 0;
};

// The values a field of storage type DataType holds. REQUIRES: an integer type.
struct TQVTAutoincRange {
  int64_t Min;
  int64_t Max;
};
TQVTAutoincRange AutoincTypeRange(TQVTBaseFieldType DataType);

// One step of Field's sequence from LastValue; LastValue becomes the result.
// A value past the maximum without cycling raises 20160 "Autoinc max value
// exceeded for field '<name>'", LastValue having been advanced past the
// maximum (it stays where it was when the sum passes the 64-bit range). A
// value outside the storage type's range for another reason (a minimum or a
// negative step that leaves it) raises 30417 and leaves LastValue alone.
int64_t NextAutoincValue(const TQVTFieldDef& Field, int64_t& LastValue);

// A value stored in a record for Field (its MemoryDataSize bytes), read as a
// number: sign-extended for signed storage types, zero-extended otherwise.
int64_t ReadAutoincValue(const TQVTFieldDef& Field, const uint8_t* Data);

}  // namespace qvt
