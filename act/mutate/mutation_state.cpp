#include "act/mutate/mutation_state.h"

namespace trel::act {

std::unordered_map<uint32_t, std::shared_ptr<act::MutationRefs>> mutationRefs;
int64_t mutationSequence = 0;
std::atomic<bool> stopRequested{false};

}  // namespace trel::act
