/*
 * Copies, names, loads and saves the part common to all definitions. Loading must read the name
 * and then the ObjectID, just as saving writes them. The schema fields are copied by Assign but
 * not stored.
 */
#include "engine/meta/meta_object_def.h"

#include "engine/meta/meta_errors.h"
#include "engine/meta/meta_stream.h"

namespace qvt {

namespace {
constexpr int32_t kErrSaveNameLength = 10164;
constexpr int32_t kErrSaveName = 10165;
constexpr int32_t kErrLoadNameLength = 10166;
constexpr int32_t kErrLoadName = 10167;
constexpr int32_t kErrSaveObjectID = 10168;
constexpr int32_t kErrLoadObjectID = 10169;
}  // namespace

void TQVTMetaObjectDef::Assign(const TQVTMetaObjectDef& Source) {
  FName = Source.FName;
  FObjectID = Source.FObjectID;
  FSchemaName = Source.FSchemaName;
  FSchemaID = Source.FSchemaID;
}

void TQVTMetaObjectDef::SetName(std::string_view Value) {
  // Checked before the assignment, so a refused name leaves the old one in place.
  CheckNameLength(Value, kMaxShortStringLength);
  FName = Value;
}

void TQVTMetaObjectDef::LoadFromStream(TQVTStream* Stream) {
  FName = ReadName(Stream, kErrLoadNameLength, kErrLoadName);
  FObjectID = ReadInt32(Stream, kErrLoadObjectID);
}

void TQVTMetaObjectDef::SaveToStream(TQVTStream* Stream) const {
  WriteName(Stream, FName, kErrSaveNameLength, kErrSaveName);
  WriteInt32(Stream, FObjectID, kErrSaveObjectID);
}

}  // namespace qvt
