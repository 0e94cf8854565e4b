/*
 * Connects a dataset to the links that display or follow it. The dataset's events enter
 * TDataSource::DataEvent, which filters them by its cached state and passes them to each link;
 * TDataLink::DataEvent then turns them into virtual calls. Each link keeps a window of rows over
 * the dataset's record buffers, and TMasterDataLink uses the same events to drive a detail
 * dataset. State changes travel as deUpdateState, and other events are dropped while the source is
 * inactive.
 */
#include "platform/data/data_source.h"

#include <algorithm>

namespace qvt {

TDataSource::~TDataSource() {
  // BeforeDestruction detached everything; nothing virtual runs here.
}

// Each SetDataSource(nullptr) comes back through RemoveLink and shortens the list, which is what
// ends the loop.
void TDataSource::BeforeDestruction() {
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
  TComponent::BeforeDestruction();
}

void TDataSource::Notification(TComponent* Component, TOperation Operation) {
  if (Operation == opRemove && Component == FDataSet) SetDataSet(nullptr);
  TComponent::Notification(Component, Operation);
}

bool TDataSource::IsLinkedTo(const TDataSet* DataSet) const {
  return DataSet != nullptr && DataSet->IsLinkedTo(this);
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // Checked before anything is changed, so a refused dataset leaves the present connection intact.
  if (Value != nullptr && Value->IsLinkedTo(this))
    DatabaseError("Circular datalinks are not allowed", this);
  if (FDataSet != nullptr) {
    RemoveFreeNotification(FDataSet);
    FDataSet->RemoveDataSource(this);
  }
  FDataSet = Value;
  if (FDataSet != nullptr) {
    FreeNotification(FDataSet);
    FDataSet->AddDataSource(this);
  }
  // Sent last, so the state is computed from the new dataset.
  DataEvent(deUpdateState, 0);
}

void TDataSource::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  DataEvent(deUpdateState, 0);
}

void TDataSource::Edit() {
  // Only browsing is turned into editing; a dataset already in edit or insert is left as it is.
  if (AutoEdit && FDataSet != nullptr && FDataSet->State() == dsBrowse) FDataSet->Edit();
}

void TDataSource::AddLink(TDataLink* Link) {
  FDataLinks.push_back(Link);
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* Link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), Link), FDataLinks.end());
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::NotifyLinks(TDataEvent Event, intptr_t Info) {
  // A handler may detach or destroy links, so the walk uses a copy and calls a link only if it is
  // still registered.
  const std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* l : links)
    if (std::find(FDataLinks.begin(), FDataLinks.end(), l) != FDataLinks.end())
      l->DataEvent(Event, Info);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    // A disabled source counts as inactive, so links see disabling exactly as they see a closed
    // dataset.
    const TDataSetState state = FEnabled && FDataSet != nullptr ? FDataSet->State() : dsInactive;
    if (state == FState) return;
    // Stored before notifying, so a nested deUpdateState with the same state returns at once.
    FState = state;
    NotifyLinks(deUpdateState, 0);
    if (OnStateChange) OnStateChange(*this);
    return;
  }
  if (!FEnabled || FState == dsInactive) return;
  NotifyLinks(Event, Info);
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      // Info holds a TField pointer only for deFieldChange; for the other events the handler gets
      // null, meaning no single field.
      if (OnDataChange)
        OnDataChange(*this, Event == deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

TDataLink::~TDataLink() {
  if (FDataSource != nullptr) FDataSource->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource != nullptr) FDataSource->RemoveLink(this);
  FDataSource = Value;
  if (FDataSource != nullptr) FDataSource->AddLink(this);
  UpdateState();
}

void TDataLink::SetBufferCount(int Value) {
  if (Value < 1) Value = 1;
  if (Value == FBufferCount) return;
  FBufferCount = Value;
  if (TDataSet* ds = DataSet()) ds->UpdateBufferCount();
  UpdateRange();
}

void TDataLink::UpdateState() {
  const bool active = FDataSource != nullptr && FDataSource->State() != dsInactive;
  const bool editing =
      active && (FDataSource->State() == dsEdit || FDataSource->State() == dsInsert) && !ReadOnly;
  // Activity is settled before editing, so ActiveChanged runs ahead of EditingChanged when both
  // change. The window restarts at row 0.
  if (active != FActive) {
    FActive = active;
    FFirstRecord = 0;
    ActiveChanged();
  }
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

// Moves the window just far enough to contain the active record. With 5 rows from 0 and active
// record 7, FFirstRecord becomes 7 - 5 + 1 = 3, showing 3 to 7. With no records the final clamp
// gives 0.
void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !FActive) return;
  const int active = ds->ActiveRecord();
  if (active < FFirstRecord) FFirstRecord = active;
  if (active >= FFirstRecord + FBufferCount) FFirstRecord = active - FBufferCount + 1;
  FFirstRecord = std::max(0, std::min(FFirstRecord, ds->BufferRecordCount() - 1));
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  return ds == nullptr || !FActive ? 0 : ds->ActiveRecord() - FFirstRecord;
}

void TDataLink::SetActiveRecord(int Value) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !FActive) return;
  const int slot = FFirstRecord + Value;
  // Value is relative to the window, so the slot is checked against the whole buffer. The lower
  // bound of 1 lets slot 0 pass on an empty dataset.
  if (slot < 0 || slot >= std::max(1, ds->BufferRecordCount()))
    DatabaseError("Record index out of range", nullptr);
  ds->FActiveRecord = slot;
  ds->SyncActiveBuffer();
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !FActive) return 0;
  // Near the end the window may be partly filled: 10 buffered records, first row 7 and 5 rows give
  // 3.
  return std::max(0, std::min(FBufferCount, ds->BufferRecordCount() - FFirstRecord));
}

bool TDataLink::Edit() {
  if (!ReadOnly && FDataSource != nullptr) FDataSource->Edit();
  // FEditing changes only in UpdateState, so the result tells whether editing really began, not
  // whether it was requested.
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // While set, DataEvent ignores field and record changes, so the link's own writes do not come
  // back as RecordChanged. It is cleared on an exception too, or later changes would stay ignored.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating)
        RecordChanged(Event == deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr);
      break;
    case deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case deDataSetScroll:
      UpdateRange();
      DataSetScrolled(static_cast<int>(Info));
      break;
    case deLayoutChange:
      UpdateRange();
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(Info));
      break;
    default:
      break;
  }
}

void TMasterDataLink::SetFieldNames(const std::string& Value) {
  if (Value == FFieldNames) return;
  FFieldNames = Value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // Cleared in both cases so that no field pointers outlive the active period; they are looked up
  // again by name on each activation.
  FFields.clear();
  if (Active()) {
    for (const std::string& name : SplitFieldNames(FFieldNames))
      FFields.push_back(&DataSet()->FieldByName(name));
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (!Active() || DataSet()->State() == dsInsert) return;
  // A null field means the whole record changed and always counts. Otherwise only fields named in
  // FFieldNames matter, so editing an unrelated master field does not disturb the detail.
  if (Field == nullptr || std::find(FFields.begin(), FFields.end(), Field) != FFields.end()) {
    if (OnMasterChange) OnMasterChange();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // Passes the master's request on to the detail, but only while the detail is active.
  if (FDetail != nullptr && FDetail->Active()) FDetail->CheckBrowseMode();
}

}  // namespace qvt
