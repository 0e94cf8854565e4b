/*
 * Implements an ownership tree in which parents hold and free their children, plus symmetric links
 * that tell unrelated components when one goes away. Removal runs in a fixed order: take the
 * component out of its owner's list, run its virtual tear-down, notify the owner's subtree, notify
 * linked clients, then delete. Free, DestroyComponents and the deleter each cover part of this
 * path and use the csDestroying flag to agree on what has already been done.
 */
#include "platform/data/component.h"

#include <algorithm>

#include "platform/data/data_error.h"
#include "platform/text/name_compare.h"

namespace qvt {

// A set csDestroying means Free or DestroyComponents has already run the tear-down, so the deleter
// goes straight to the client notifications. Otherwise BeforeDestruction would run twice.
void TComponentDeleter::operator()(TComponent* Component) const {
  if (Component == nullptr) return;
  if ((Component->FComponentState & csDestroying) == 0) {
    Component->FComponentState |= csDestroying;
    Component->BeforeDestruction();
  }
  Component->NotifyRemoval();
  delete Component;
}

TComponent::~TComponent() {
  // An owner freed without the deleter (one on the stack) still frees its
  // components last to first; it is not notified itself, being half gone.
  while (!FComponents.empty()) {
    // The entry leaves the list before it is freed, so nothing reached from the child's destructor
    // finds a half-dead sibling here.
    TComponentPtr<TComponent> last = std::move(FComponents.back());
    FComponents.pop_back();
    last->FOwner = nullptr;
    last.reset();
  }
  // The deleter has sent the notifications; drop what links remain so that no
  // other component keeps a pointer to this one.
  for (TComponent* other : FFreeNotifies) other->Unlink(this);
  FFreeNotifies.clear();
}

void TComponent::BeforeDestruction() { DestroyComponents(); }

void TComponent::InsertOwned(TComponentPtr<TComponent> Component) {
  // If this raises, the Component parameter still owns the object and frees it during unwinding.
  if (!Component->FName.empty() && FindComponent(Component->FName) != nullptr)
    DatabaseErrorFmt("A component named %s already exists", {Component->FName});
  TComponent* raw = Component.get();
  raw->FOwner = this;
  FComponents.push_back(std::move(Component));
  Notification(raw, opInsert);
}

TComponentPtr<TComponent> TComponent::RemoveComponent(TComponent* Component) {
  auto it = std::find_if(FComponents.begin(), FComponents.end(),
                         [&](const TComponentPtr<TComponent>& c) { return c.get() == Component; });
  // A component that is not in the list gives an empty pointer. No opRemove is sent from here;
  // callers do that.
  if (it == FComponents.end()) return nullptr;
  TComponentPtr<TComponent> owned = std::move(*it);
  FComponents.erase(it);
  owned->FOwner = nullptr;
  return owned;
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponentPtr<TComponent> last = std::move(FComponents.back());
    FComponents.pop_back();
    last->FOwner = nullptr;
    // Siblings still learn of the removal through this owner.
    last->FComponentState |= csDestroying;
    // Run here rather than in the deleter because the component must be torn down before its
    // siblings hear of the removal.
    last->BeforeDestruction();
    Notification(last.get(), opRemove);
    last.reset();
  }
}

void TComponent::Free() {
  if (FOwner == nullptr) DatabaseError("An unowned component is freed by its holder", this);
  // Saved first, since RemoveComponent clears FOwner and the owner must still be notified
  // afterwards.
  TComponent* owner = FOwner;
  TComponentPtr<TComponent> self = owner->RemoveComponent(this);
  FComponentState |= csDestroying;
  BeforeDestruction();
  owner->Notification(this, opRemove);
  self.reset();  // the deleter sends the free notifications
}

void TComponent::NotifyRemoval() {
  if (FRemovalNotified) return;
  FRemovalNotified = true;
  // A client may unlink itself (or others) while notified: walk a copy and
  // skip the ones already gone.
  std::vector<TComponent*> clients = FFreeNotifies;
  for (TComponent* client : clients) {
    // With clients A and B, if A's handler unlinks B, B is still in the copy but no longer in
    // FFreeNotifies, so it is not called.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), client) == FFreeNotifies.end())
      continue;
    client->Notification(this, opRemove);
  }
}

TComponent* TComponent::FindComponent(std::string_view Name) const {
  // Unnamed components never match, so an owner can hold several of them.
  if (Name.empty()) return nullptr;
  for (const auto& c : FComponents)
    if (SameName(c->FName, Name)) return c.get();
  return nullptr;
}

// Accepts ASCII only, independent of locale: "Table_1" passes, "1Table" and "My Table" do not.
static bool IsIdentifier(std::string_view Name) {
  if (Name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(Name[0])) return false;
  return std::all_of(Name.begin() + 1, Name.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

void TComponent::SetName(const std::string& Value) {
  if (Value == FName) return;
  if (!Value.empty() && !IsIdentifier(Value))
    DatabaseErrorFmt("'%s' is not a valid component name", {Value});
  if (FOwner != nullptr && !Value.empty()) {
    TComponent* other = FOwner->FindComponent(Value);
    // Finding itself is allowed, so a change of case alone, "orders" to "Orders", succeeds.
    if (other != nullptr && other != this)
      DatabaseErrorFmt("A component named %s already exists", {Value});
  }
  FName = Value;
}

// Each side is searched before adding, so repeated calls leave one entry per direction and a
// single Unlink is enough.
void TComponent::FreeNotification(TComponent* Component) {
  if (Component == nullptr || Component == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), Component) == FFreeNotifies.end())
    FFreeNotifies.push_back(Component);
  if (std::find(Component->FFreeNotifies.begin(), Component->FFreeNotifies.end(), this) ==
      Component->FFreeNotifies.end())
    Component->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* Component) {
  Unlink(Component);
  if (Component != nullptr) Component->Unlink(this);
}

void TComponent::Unlink(TComponent* Component) {
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), Component),
                      FFreeNotifies.end());
}

void TComponent::Notification(TComponent* Component, TOperation Operation) {
  // Links are dropped before forwarding, so this component holds none to the departing one while
  // its children react.
  if (Operation == opRemove) RemoveFreeNotification(Component);
  for (size_t i = 0; i < FComponents.size(); ++i) {
    TComponent* child = FComponents[i].get();
    if (child != Component) child->Notification(Component, Operation);
  }
}

void TComponent::BeginLoading() {
  FComponentState |= csLoading;
  for (const auto& c : FComponents) c->BeginLoading();
}

void TComponent::EndLoading() {
  // Children finish first, so an owner's Loaded can rely on loaded children. One that was never
  // marked as loading gets no Loaded call.
  for (const auto& c : FComponents) c->EndLoading();
  if (Loading()) Loaded();
}

void TComponent::Loaded() { FComponentState &= ~csLoading; }

}  // namespace qvt
