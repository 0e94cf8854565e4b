// The base of every table metadata definition: a named object with a
// database-wide identifier.
//
// Field, index and constraint definitions all start with the name and the
// ObjectID. The ObjectID stays -1 until the table object gives the new
// definition an identifier from its database object; from then on the other
// definitions refer to it by ObjectID. The schema name and identifier are
// carried in memory only.
//
// Stored form of the base part (every definition starts with it):
//   1 byte  name length n          codes 10164 / 10166 (write / read)
//   n bytes name characters        codes 10165 / 10167
//   4 bytes ObjectID               codes 10168 / 10169
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/stream.h"

namespace qvt {

class TQVTMetaObjectDef {
 public:
  TQVTMetaObjectDef() = default;
  virtual ~TQVTMetaObjectDef() = default;
  TQVTMetaObjectDef(const TQVTMetaObjectDef&) = delete;
  TQVTMetaObjectDef& operator=(const TQVTMetaObjectDef&) = delete;

  // --- the virtual operations, in slot order -------------------------------
  // Copies the base fields (name, ObjectID, schema name and ID); derived
  // classes copy their own fields when Source is of their class.
  virtual void Assign(const TQVTMetaObjectDef& Source);
  // Reads the stored form; a short read raises its item's code.
  virtual void LoadFromStream(TQVTStream* Stream);
  virtual void SaveToStream(TQVTStream* Stream) const;

  // The class name, as error messages show it.
  virtual const char* ClassName() const { return "TQVTMetaObjectDef"; }

  const std::string& Name() const { return FName; }
  // A name longer than 255 bytes (what its length byte can hold) raises 10433.
  void SetName(std::string_view Value);
  int32_t ObjectID() const { return FObjectID; }
  void SetObjectID(int32_t Value) { FObjectID = Value; }
  const std::string& SchemaName() const { return FSchemaName; }
  void SetSchemaName(std::string_view Value) { FSchemaName = Value; }
  int32_t SchemaID() const { return FSchemaID; }
  void SetSchemaID(int32_t Value) { FSchemaID = Value; }

 protected:
  std::string FName;
  int32_t FObjectID = -1;
  std::string FSchemaName;
  int32_t FSchemaID = -1;
};

}  // namespace qvt
