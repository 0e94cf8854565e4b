// Data sources and data links: how controls and detail datasets follow a
// dataset.
//
// A TDataSource connects one dataset to any number of TDataLinks. The dataset
// sends its data events to its sources (DataEvent); each source passes them to
// its links, which turn them into ActiveChanged, EditingChanged,
// DataSetChanged, DataSetScrolled, RecordChanged, UpdateData and
// CheckBrowseMode calls. A link asks for BufferCount records of the ring; the
// dataset keeps as many buffers as the largest link wants.
//
// TMasterDataLink is the link a detail dataset keeps to its master: it holds
// the master fields (FieldNames) and calls OnMasterChange when the master
// scrolls or one of those fields changes, OnMasterDisable when the master
// closes.
//
// Ownership: links and sources never own each other or the dataset; each
// unregisters itself when it goes or changes its target.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/dataset.h"

namespace qvt {

class TDataLink;

using TDataChangeEvent = std::function<void(TDataSource&, TField*)>;
using TNotifyEvent = std::function<void(TDataSource&)>;

class TDataSource : public TComponent {
 public:
  TDataSource() = default;
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Raises "Circular datalinks are not allowed" when the dataset follows this
  // source itself.
  void SetDataSet(TDataSet* Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  bool AutoEdit = true;
  TDataSetState State() const { return FState; }
  // With AutoEdit, puts a browsing dataset into edit state.
  void Edit();
  bool IsLinkedTo(const TDataSet* DataSet) const;

  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 protected:
  void Notification(TComponent* Component, TOperation Operation) override;
  void BeforeDestruction() override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void NotifyLinks(TDataEvent Event, intptr_t Info);
  void AddLink(TDataLink* Link);
  void RemoveLink(TDataLink* Link);

  TDataSet* FDataSet = nullptr;        // not owned
  std::vector<TDataLink*> FDataLinks;  // not owned; each unregisters itself
  TDataSetState FState = dsInactive;
  bool FEnabled = true;
};

class TDataLink {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  bool ReadOnly = false;
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int Value);
  // The active record's position within this link's window of the ring.
  int ActiveRecord() const;
  // Makes record Value of the window the dataset's active record, so that
  // fields read it (a grid painting its rows); restore it afterwards.
  void SetActiveRecord(int Value);
  // Records of the window that hold data.
  int RecordCount() const;
  // Puts the dataset into edit state (unless read-only); true when editing.
  bool Edit();
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int Distance) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* Field) {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}
  virtual void FocusControl(TField* Field) {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void UpdateState();
  void UpdateRange();

  TDataSource* FDataSource = nullptr;  // not owned; the source lists this link
  int FBufferCount = 1;
  int FFirstRecord = 0;
  bool FActive = false;
  bool FEditing = false;
  bool FUpdating = false;
};

class TMasterDataLink : public TDataLink {
 public:
  // DataSet: the detail dataset (not owned).
  explicit TMasterDataLink(TDataSet* DataSet) : FDetail(DataSet) {}
  TDataSet* Detail() const { return FDetail; }
  const std::string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const std::string& Value);
  // The master fields, resolved while the master is active.
  const std::vector<TField*>& Fields() const { return FFields; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* Field) override;
  void CheckBrowseMode() override;

 private:
  TDataSet* FDetail;
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace qvt
