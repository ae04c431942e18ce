#include "inheritable_thread_local/src/inheritable.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace itl {
namespace {

using Pair = std::pair<CopyOp, ClearOp>;

struct CopierRegistry {
  BorrowCounter borrow = 0;
  // Empty optional is the teardown state.
  std::optional<std::vector<Pair>> set = std::vector<Pair>{};
};

struct RegistryTag {};

CopierRegistry* registry_access() {
  using Slot = ThreadSlot<CopierRegistry, RegistryTag>;
  SlotCell<CopierRegistry>* cell = Slot::access();
  if (!cell) return nullptr;
  if (!cell->value) cell->value.emplace();
  return &*cell->value;
}

}  // namespace

namespace detail {

bool registry_add(CopyOp copy, ClearOp clear) {
  CopierRegistry* registry = registry_access();
  if (!registry) fatal(kTlsDestroyed);
  ExclusiveBorrow borrow(registry->borrow);
  if (!registry->set) fatal(kSetDuringTeardown);
  auto& set = *registry->set;
  const Pair pair{copy, clear};
  if (std::find(set.begin(), set.end(), pair) != set.end()) return false;
  set.push_back(pair);
  return true;
}

void registry_remove(CopyOp copy, ClearOp clear) {
  CopierRegistry* registry = registry_access();
  if (!registry) fatal(kTlsDestroyed);
  ExclusiveBorrow borrow(registry->borrow);
  if (!registry->set) fatal(kSetDuringTeardown);
  auto& set = *registry->set;
  auto it = std::find(set.begin(), set.end(), Pair{copy, clear});
  if (it == set.end()) fatal(kLostCopier);
  set.erase(it);
}

}  // namespace detail

bool copier_registered(CopyOp copy, ClearOp clear) {
  CopierRegistry* registry = registry_access();
  if (!registry) fatal(kTlsDestroyed);
  SharedBorrow borrow(registry->borrow);
  if (!registry->set) return false;
  const auto& set = *registry->set;
  return std::find(set.begin(), set.end(), Pair{copy, clear}) != set.end();
}

}  // namespace itl
