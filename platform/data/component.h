// The component base: owner tree, names, free notification, loading state.
//
// A component may be owned by another component. The owner holds its owned
// components (TComponentPtr) and frees them, last to first, when it goes; a
// component freed on its own (Free) is first taken out of its owner's list, so
// no list is iterated while it changes.
//
// Life of a component (two-phase, no virtual call from a constructor or a
// destructor):
//   construct -> Owner.InsertComponent(ptr)   (opInsert to the owner, which
//                                              forwards it to the owned ones)
//   ... use ...
//   TComponentDeleter: BeforeDestruction()    (virtual tear-down: close, detach)
//                      opRemove notifications (owner and its owned components,
//                                              every free-notification client)
//                      delete
// Invariants: a component is in its owner's list exactly while FOwner is set;
// A.FreeNotification(B) links both ways, so that whichever goes first unlinks
// the other; the Destroying state is set before any opRemove is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvt {

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : uint32_t {
  csLoading = 1u << 0,
  csReading = 1u << 1,
  csDestroying = 1u << 2,
  csDesigning = 1u << 3,  // never set: there is no visual designer
};

class TComponent;

// Frees a component through its virtual tear-down.
struct TComponentDeleter {
  void operator()(TComponent* Component) const;
};
template <class T>
using TComponentPtr = std::unique_ptr<T, TComponentDeleter>;

// Makes an unowned component.
template <class T, class... Args>
TComponentPtr<T> MakeComponent(Args&&... args) {
  return TComponentPtr<T>(new T(std::forward<Args>(args)...));
}

class TComponent {
 public:
  TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent();

  // Makes a component of type T owned by this one and returns it (non-owning).
  template <class T, class... Args>
  T* Create(Args&&... args) {
    return InsertComponent(MakeComponent<T>(std::forward<Args>(args)...));
  }
  // Takes ownership of Component, notifies opInsert and returns it.
  template <class T>
  T* InsertComponent(TComponentPtr<T> Component) {
    T* raw = Component.get();
    InsertOwned(TComponentPtr<TComponent>(Component.release()));
    return raw;
  }
  // Gives up ownership of Component (which must be owned by this one).
  TComponentPtr<TComponent> RemoveComponent(TComponent* Component);
  // Frees every owned component, last to first.
  void DestroyComponents();
  // Frees this component through its owner; an unowned one is freed by whoever
  // holds its TComponentPtr, so Free on it raises.
  void Free();

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const { return FComponents.at(Index).get(); }
  // The owned component of that name (case-insensitive), or none.
  TComponent* FindComponent(std::string_view Name) const;

  const std::string& Name() const { return FName; }
  // A name is empty or an identifier, unique (case-insensitive) among the
  // components of the owner.
  virtual void SetName(const std::string& Value);

  uint32_t ComponentState() const { return FComponentState; }
  bool Loading() const { return (FComponentState & csLoading) != 0; }
  bool Destroying() const { return (FComponentState & csDestroying) != 0; }
  bool Designing() const { return false; }

  // Asks for an opRemove notification when Component goes (and the other way).
  void FreeNotification(TComponent* Component);
  void RemoveFreeNotification(TComponent* Component);

  // Loading: BeginLoading marks this component and its owned ones as loading;
  // EndLoading clears the mark and calls Loaded on each.
  void BeginLoading();
  void EndLoading();

 protected:
  // Called when another component is inserted or removed: for the owner (and,
  // forwarded by it, its owned components) and for free-notification clients.
  // Overrides must call the base, which forwards to the owned components.
  virtual void Notification(TComponent* Component, TOperation Operation);
  // After loading completes.
  virtual void Loaded();
  // Tear-down that may use virtual operations: called once, before any
  // opRemove is sent and before the destructor. Overrides call the base last.
  virtual void BeforeDestruction();

 private:
  friend struct TComponentDeleter;
  void InsertOwned(TComponentPtr<TComponent> Component);
  void NotifyRemoval();
  void Unlink(TComponent* Component);

  TComponent* FOwner = nullptr;  // not owned; set while in the owner's list
  std::vector<TComponentPtr<TComponent>> FComponents;
  // Components linked by FreeNotification (not owned; unlinked both ways).
  std::vector<TComponent*> FFreeNotifies;
  std::string FName;
  uint32_t FComponentState = 0;
  bool FRemovalNotified = false;
};

}  // namespace qvt
