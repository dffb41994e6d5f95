#include "dump/walker/walk_tables.h"

namespace trel::dump {

std::unordered_set<int32_t> axHierarchyRefused;

}  // namespace trel::dump
