#include "platform/lifetime/SharedInstances.h"

#include <algorithm>
#include <vector>

namespace vellumark {

namespace {

std::mutex resetsMutex;

// Never destroyed: an instance may still be made while the process exits.
std::vector<SharedInstances::Reset>& waitingResets()
{
    static auto* resets = new std::vector<SharedInstances::Reset>;
    return *resets;
}

} // namespace

void SharedInstances::add(Reset reset)
{
    std::lock_guard lock(resetsMutex);
    std::vector<Reset>& resets = waitingResets();
    if (std::find(resets.begin(), resets.end(), reset) == resets.end())
        resets.push_back(reset);
}

void SharedInstances::resetAllForTesting()
{
    // An instance deleted here may touch another shared instance and so
    // make it again; that one is forgotten in the next round.
    for (int round = 0; round < 16; ++round) {
        std::vector<Reset> resets;
        {
            std::lock_guard lock(resetsMutex);
            resets.swap(waitingResets());
        }
        if (resets.empty())
            return;
        std::for_each(resets.rbegin(), resets.rend(), [](Reset reset) { reset(); });
    }
}

} // namespace vellumark
